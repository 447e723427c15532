// Waiting on many libzmq sockets and plain descriptors at once through one epoll set: a wake-up
// costs what woke, where zmq_poll looks at every item each time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "errors/result.hpp"
#include "posix/epoll.hpp"
#include "posix/posix_error.hpp"
#include "zmq/zmq_error.hpp"

namespace curve_probe {

// A failed call of the set's: epoll's, or libzmq's reading of a socket's ZMQ_FD.
class EventSetError {
 public:
  EventSetError(PosixError epoll_error) : cause_(epoll_error) {}  // NOLINT: implicit on purpose
  EventSetError(ZmqError reading_fd) : cause_(reading_fd) {}      // NOLINT: implicit on purpose

  const std::variant<PosixError, ZmqError>& cause() const noexcept { return cause_; }
  // epoll's error text, or "reading ZMQ_FD failed: " and libzmq's.
  std::string text() const;

 private:
  std::variant<PosixError, ZmqError> cause_;
};

// One watched descriptor that woke: the key it was watched with, and what it reported as
// ZMQ_POLLIN, ZMQ_POLLOUT and ZMQ_POLLERR bits (an error or hang-up is ZMQ_POLLERR, as zmq_poll
// has it).
struct ReadyKey {
  std::uint64_t key = 0;
  short revents = 0;
};

// Owns one epoll set (an Epoll of the POSIX layer). A libzmq socket is watched through its ZMQ_FD,
// edge-triggered: a report says only that libzmq signalled the socket, whose ZMQ_EVENTS then tell
// what it holds. libzmq signals nothing for input that was already there when an operation on the
// socket left it, so after every operation on a watched socket the caller reads ZMQ_EVENTS
// (events_of) before it waits again. A plain descriptor is watched level-triggered, as zmq_poll
// watches it. Move-only.
class ZmqEventSet {
 public:
  // A new, empty set; the error text where the kernel gives no epoll descriptor.
  static Result<ZmqEventSet, EventSetError> create();

  ZmqEventSet(ZmqEventSet&& other) noexcept = default;
  ZmqEventSet& operator=(ZmqEventSet&& other) noexcept = default;
  ZmqEventSet(const ZmqEventSet&) = delete;
  ZmqEventSet& operator=(const ZmqEventSet&) = delete;
  ~ZmqEventSet() = default;

  // Watches the libzmq socket `socket`, reported as `key`; gives its ZMQ_FD, which remove()
  // takes (read it now: the socket may be closed by the time it is removed).
  Result<int, EventSetError> add_socket(void* socket, std::uint64_t key);
  // Watches the plain descriptor `fd` for `events` (ZMQ_POLLIN, ZMQ_POLLOUT), reported as `key`;
  // for a descriptor watched already, changes its events and key.
  Status<EventSetError> watch(int fd, short events, std::uint64_t key);
  // Stops watching `fd`. A descriptor closed since it was added has left the set by itself: that
  // is no error. Call it before any other descriptor of the caller's can have taken the number.
  void remove(int fd) noexcept;

  // Waits up to `timeout_ms` (negative: no limit, 0: no wait) for any watched descriptor, and
  // gives what woke (valid until the next wait). A signal ends the wait early with nothing.
  Result<std::span<const ReadyKey>, EventSetError> wait(long timeout_ms);

  // ZMQ_EVENTS of `socket`: ZMQ_POLLIN when a message can be received, ZMQ_POLLOUT when one can
  // be sent. Reading it handles what libzmq signalled, so that the next signal is reported.
  static Result<short, ZmqError> events_of(void* socket);

 private:
  explicit ZmqEventSet(Epoll epoll) noexcept : epoll_(std::move(epoll)) {}

  Epoll epoll_;
  std::vector<ReadyKey> ready_;
  std::vector<epoll_event> buffer_;  // room for epoll_wait's events
};

static_assert(!std::is_copy_constructible_v<ZmqEventSet> &&
              !std::is_copy_assignable_v<ZmqEventSet> &&
              std::is_nothrow_move_constructible_v<ZmqEventSet> &&
              std::is_nothrow_move_assignable_v<ZmqEventSet>);

}  // namespace curve_probe
