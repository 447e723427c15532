// One libzmq message, owned: initialised when made, closed when it goes.
#pragma once

#include <zmq.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "errors/result.hpp"
#include "zmq/zmq_error.hpp"

namespace curve_probe {

// Owns one zmq_msg_t, always initialised, so that zmq_msg_close cannot fail on it: a failure would
// be a broken invariant of ours (memory overwritten), which ends the process with status 101, not
// an error a caller could handle.
// Move-only: a move hands the content over with zmq_msg_move and leaves an empty message behind.
class ZmqMessage {
 public:
  // An empty message, for receiving into.
  ZmqMessage();
  // A message holding a copy of `bytes`; ENOMEM where libzmq has no room for it.
  static Result<ZmqMessage, ZmqError> holding(std::string_view bytes);
  ZmqMessage(ZmqMessage&& other) noexcept;
  ZmqMessage& operator=(ZmqMessage&& other) noexcept;
  ZmqMessage(const ZmqMessage&) = delete;
  ZmqMessage& operator=(const ZmqMessage&) = delete;
  ~ZmqMessage();

  zmq_msg_t* get() noexcept { return &message_; }

  std::size_t size() const noexcept;
  const std::uint8_t* data() const noexcept;
  std::span<const std::uint8_t> bytes() const noexcept { return {data(), size()}; }
  std::string text() const { return {reinterpret_cast<const char*>(data()), size()}; }
  // True when more frames of the same message follow this one (ZMQ_MORE).
  bool more() const noexcept;

 private:
  // zmq_msg_t's accessors take a non-const pointer even where they only read.
  zmq_msg_t* mutable_get() const noexcept { return const_cast<zmq_msg_t*>(&message_); }

  zmq_msg_t message_;
};

static_assert(!std::is_copy_constructible_v<ZmqMessage> &&
              std::is_nothrow_move_constructible_v<ZmqMessage> &&
              std::is_nothrow_move_assignable_v<ZmqMessage>);

}  // namespace curve_probe
