// The event set over epoll.
#include "zmq/zmq_event_set.hpp"

#include <sys/epoll.h>
#include <unistd.h>
#include <zmq.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace curve_probe {
namespace {

// Events taken from the kernel in one wait; more wait their turn for the next. Grows while
// every wait fills it.
constexpr std::size_t FIRST_CAPACITY = 64;
constexpr std::size_t MOST_CAPACITY = 4096;

std::string last_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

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
  if ((events & ~static_cast<std::uint32_t>(EPOLLIN | EPOLLOUT)) != 0) revents |= ZMQ_POLLERR;
  return revents;
}

}  // namespace

Result<ZmqEventSet, std::string> ZmqEventSet::create() {
  const int fd = epoll_create1(EPOLL_CLOEXEC);
  if (fd == -1) return Err{last_error("epoll_create1")};
  ZmqEventSet set(fd);
  set.buffer_.resize(FIRST_CAPACITY);
  return set;
}

ZmqEventSet::ZmqEventSet(int fd) noexcept : fd_(fd) {}

ZmqEventSet::~ZmqEventSet() { close(); }

ZmqEventSet::ZmqEventSet(ZmqEventSet&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      ready_(std::move(other.ready_)),
      buffer_(std::move(other.buffer_)) {}

ZmqEventSet& ZmqEventSet::operator=(ZmqEventSet&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    ready_ = std::move(other.ready_);
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

void ZmqEventSet::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<int, std::string> ZmqEventSet::add_socket(void* socket, std::uint64_t key) {
  int fd = -1;
  std::size_t size = sizeof fd;
  if (zmq_getsockopt(socket, ZMQ_FD, &fd, &size) == -1) {
    return Err{"reading ZMQ_FD failed: " + ZmqError::last().text()};
  }
  epoll_event event{};
  event.events = EPOLLIN | EPOLLET;
  event.data.u64 = key;
  if (epoll_ctl(fd_, EPOLL_CTL_ADD, fd, &event) == -1) return Err{last_error("epoll_ctl")};
  return fd;
}

Status<std::string> ZmqEventSet::watch(int fd, short events, std::uint64_t key) {
  epoll_event event{};
  event.events = epoll_events_of(events);
  event.data.u64 = key;
  if (epoll_ctl(fd_, EPOLL_CTL_MOD, fd, &event) == 0) return Unit{};
  if (errno != ENOENT || epoll_ctl(fd_, EPOLL_CTL_ADD, fd, &event) == -1) {
    return Err{last_error("epoll_ctl")};
  }
  return Unit{};
}

void ZmqEventSet::remove(int fd) noexcept {
  // ENOENT or EBADF: closed already, and gone from the set with it.
  (void)epoll_ctl(fd_, EPOLL_CTL_DEL, fd, nullptr);
}

Result<std::span<const ReadyKey>, std::string> ZmqEventSet::wait(long timeout_ms) {
  ready_.clear();
  const std::size_t capacity = buffer_.size();
  const int timeout = timeout_ms < 0           ? -1
                      : timeout_ms > INT32_MAX ? INT32_MAX
                                               : static_cast<int>(timeout_ms);
  const int count = epoll_wait(fd_, buffer_.data(), static_cast<int>(capacity), timeout);
  if (count == -1) {
    if (errno == EINTR) return std::span<const ReadyKey>{};
    return Err{last_error("epoll_wait")};
  }
  for (const epoll_event& event : std::span(buffer_.data(), static_cast<std::size_t>(count))) {
    ready_.push_back({event.data.u64, zmq_events_of(event.events)});
  }
  if (static_cast<std::size_t>(count) == capacity && capacity < MOST_CAPACITY) {
    buffer_.resize(2 * capacity);
  }
  return std::span<const ReadyKey>(ready_);
}

Result<short, ZmqError> ZmqEventSet::events_of(void* socket) {
  int events = 0;
  std::size_t size = sizeof events;
  if (zmq_getsockopt(socket, ZMQ_EVENTS, &events, &size) == -1) return Err{ZmqError::last()};
  return static_cast<short>(events);
}

}  // namespace curve_probe
