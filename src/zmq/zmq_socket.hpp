// The owning handle on one libzmq socket and the few libzmq operations the probe makes on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "errors/result.hpp"
#include "zmq/zmq_context.hpp"
#include "zmq/zmq_error.hpp"
#include "zmq/zmq_message.hpp"

namespace curve_probe {

// Owns one libzmq socket and a share of its context, so the context outlives the socket.
// Releasing it closes the socket and then lets go of the context share, which terminates the
// context when it was the last. Nothing is printed. zmq_close fails only on a handle that is no
// socket, which this owner never holds: a failure is a broken invariant of ours that ends the
// process with status 101, so there is no close() that returns an error nobody could meet.
class ZmqSocket {
 public:
  // A socket of `type` (ZMQ_DEALER, ...) in `context`, or the error when zmq_socket fails.
  static Result<ZmqSocket, ZmqError> create(const ZmqContext& context, int type);

  ZmqSocket(ZmqSocket&& other) noexcept;
  ZmqSocket& operator=(ZmqSocket&& other) noexcept;
  ZmqSocket(const ZmqSocket&) = delete;
  ZmqSocket& operator=(const ZmqSocket&) = delete;
  ~ZmqSocket();

  // The libzmq socket (null after a move).
  void* handle() const noexcept { return handle_; }
  const ZmqContext& context() const noexcept { return context_; }

  // zmq_setsockopt with `length` bytes at `value`; binary keys may hold zero bytes, so the length
  // is always explicit.
  Status<ZmqError> set_bytes_option(int option, const void* value, std::size_t length);
  // zmq_setsockopt with a 4-byte signed integer.
  Status<ZmqError> set_int_option(int option, std::int32_t value);

  // zmq_connect. Success only means that libzmq connects in the background.
  Status<ZmqError> connect(const std::string& endpoint);

  // zmq_bind.
  Status<ZmqError> bind(const std::string& endpoint);

  // Watches this socket with libzmq's socket monitor: libzmq reports `events` on the inproc
  // `endpoint` (unique in the context), to a PAIR socket of the same context that this socket
  // owns and returns, still valid after this socket is moved. Call it before this socket
  // connects. ZMQ_EVENT_MONITOR_STOPPED is never asked for, whatever `events` says.
  //
  // libzmq sends each event with a blocking send while it holds the socket's monitor lock, from
  // its I/O threads and, for MONITOR_STOPPED, from the thread that stops the monitor; a send to a
  // reader that is gone, not connected or full waits for ever, and every later zmq_socket_monitor
  // or event of the socket waits on that lock. So: no stop event, a reader without a high-water
  // mark, connected before this returns (an interrupted connect is tried again; a failed one
  // stops the monitor at once), and closed only after the monitor has stopped.
  Result<ZmqSocket*, ZmqError> open_monitor(const std::string& endpoint, int events);

  // Stops the monitor, then closes its reader; nothing without one. Closing this socket does the
  // same first: libzmq 4.3 otherwise keeps the monitor's own socket, and its descriptors, until
  // the context ends.
  void close_monitor() noexcept;

  // zmq_getsockopt of a text option (ZMQ_LAST_ENDPOINT, ...), without its terminating NUL.
  Result<std::string, ZmqError> get_text_option(int option) const;

  // Sends `bytes` as one frame; flags 0 blocks and ends the message, ZMQ_SNDMORE announces
  // another frame, ZMQ_DONTWAIT fails with EAGAIN rather than block.
  Status<ZmqError> send_frame(std::string_view bytes, int flags = 0);
  // Sends `message` (emptied by libzmq on success) with `flags` as above.
  Status<ZmqError> send(ZmqMessage& message, int flags = 0);
  // Sends `frames` as one message: ZMQ_SNDMORE on every frame but the last, and `flags`
  // (ZMQ_DONTWAIT) on each. Stops at the first frame libzmq refuses, with its error; an empty
  // list sends nothing.
  Status<ZmqError> send_multipart(std::span<const std::string_view> frames, int flags = 0);

  // Polls this socket alone for input for up to `timeout_ms` (negative: no limit, 0: no wait);
  // the returned events.
  Result<short, ZmqError> poll_input(long timeout_ms);

  // Receives one frame (blocking, flags 0) and returns a copy of its bytes.
  Result<std::vector<std::uint8_t>, ZmqError> receive_frame();
  // Receives one frame into a message of its own (ZMQ_DONTWAIT: EAGAIN when none is queued).
  Result<ZmqMessage, ZmqError> receive(int flags = 0);
  // Receives one whole message, every frame in order, each with `flags`; the frames of a message
  // arrive together, so with ZMQ_DONTWAIT only the first can fail with EAGAIN.
  Result<std::vector<ZmqMessage>, ZmqError> receive_multipart(int flags = 0);

 private:
  ZmqSocket(void* handle, ZmqContext context) noexcept;
  void close() noexcept;

  void* handle_;
  ZmqContext context_;
  std::unique_ptr<ZmqSocket> monitor_reader_;  // the PAIR socket of open_monitor
};

static_assert(!std::is_copy_constructible_v<ZmqSocket> && !std::is_copy_assignable_v<ZmqSocket>);
static_assert(std::is_nothrow_move_constructible_v<ZmqSocket> &&
              std::is_nothrow_move_assignable_v<ZmqSocket>);

}  // namespace curve_probe
