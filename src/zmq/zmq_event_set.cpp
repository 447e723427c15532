// The event set over epoll.
#include "zmq/zmq_event_set.hpp"

#include <zmq.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace curve_probe {
namespace {

// Events taken from the kernel in one wait; more wait their turn for the next. Grows while
// every wait fills it.
constexpr std::size_t FIRST_CAPACITY = 64;
// Doubling from 64 reaches this exactly after six full waits, and the buffer then stays at that
// size.
constexpr std::size_t MOST_CAPACITY = 4096;

std::uint32_t epoll_events_of(short events) {
  std::uint32_t wanted = 0;
  if ((events & ZMQ_POLLIN) != 0) wanted |= EPOLLIN;
  if ((events & ZMQ_POLLOUT) != 0) wanted |= EPOLLOUT;
  return wanted;
}

short zmq_events_of(std::uint32_t events) {
  short revents = 0;
  if ((events & EPOLLIN) != 0) revents |= ZMQ_POLLIN;
  if ((events & EPOLLOUT) != 0) revents |= ZMQ_POLLOUT;
  // The kernel reports EPOLLERR and EPOLLHUP unasked, so even a descriptor watched for no events
  // can wake with ZMQ_POLLERR.
  if ((events & ~static_cast<std::uint32_t>(EPOLLIN | EPOLLOUT)) != 0) revents |= ZMQ_POLLERR;
  return revents;
}

}  // namespace

std::string EventSetError::text() const {
  if (const auto* epoll_error = std::get_if<PosixError>(&cause_)) return epoll_error->text();
  return "reading ZMQ_FD failed: " + std::get<ZmqError>(cause_).text();
}

Result<ZmqEventSet, EventSetError> ZmqEventSet::create() {
  auto epoll = Epoll::create();
  if (!epoll) return Err{EventSetError(epoll.error())};
  ZmqEventSet set(std::move(epoll).value());
  set.buffer_.resize(FIRST_CAPACITY);
  return set;
}

Result<int, EventSetError> ZmqEventSet::add_socket(void* socket, std::uint64_t key) {
  int fd = -1;
  std::size_t size = sizeof fd;
  if (zmq_getsockopt(socket, ZMQ_FD, &fd, &size) == -1) {
    return Err{EventSetError(ZmqError::last())};
  }
  if (auto added = epoll_.add(fd, EPOLLIN | EPOLLET, key); !added) {
    return Err{EventSetError(added.error())};
  }
  return fd;
}

Status<EventSetError> ZmqEventSet::watch(int fd, short events, std::uint64_t key) {
  const std::uint32_t wanted = epoll_events_of(events);
  auto modified = epoll_.modify(fd, wanted, key);
  if (modified) return Unit{};
  if (modified.error().number != ENOENT) return Err{EventSetError(modified.error())};
  if (auto added = epoll_.add(fd, wanted, key); !added) return Err{EventSetError(added.error())};
  return Unit{};
}

void ZmqEventSet::remove(int fd) noexcept {
  // ENOENT or EBADF: closed already, and gone from the set with it.
  (void)epoll_.remove(fd);
}

Result<std::span<const ReadyKey>, EventSetError> ZmqEventSet::wait(long timeout_ms) {
  ready_.clear();
  const std::size_t capacity = buffer_.size();
  const int timeout = timeout_ms < 0           ? -1
                      : timeout_ms > INT32_MAX ? INT32_MAX
                                               : static_cast<int>(timeout_ms);
  const auto came = epoll_.wait(buffer_, timeout);
  if (!came) return Err{EventSetError(came.error())};
  for (const epoll_event& event : came.value()) {
    ready_.push_back({event.data.u64, zmq_events_of(event.events)});
  }
  if (came.value().size() == capacity && capacity < MOST_CAPACITY) {
    buffer_.resize(2 * capacity);
  }
  return std::span<const ReadyKey>(ready_);
}

Result<short, ZmqError> ZmqEventSet::events_of(void* socket) {
  int events = 0;
  // libzmq expects room for an int here, though the poll bits it stores fit the short that is
  // returned.
  std::size_t size = sizeof events;
  if (zmq_getsockopt(socket, ZMQ_EVENTS, &events, &size) == -1) return Err{ZmqError::last()};
  return static_cast<short>(events);
}

}  // namespace curve_probe
