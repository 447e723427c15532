// epoll_ctl and epoll_wait with their errors as values.
#include "posix/epoll.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>

namespace curve_probe {
namespace {

// Wraps the epoll calls so that failures come back as values instead of through errno. The set
// owns its descriptor from create() on; add, modify and remove all go through control(), and
// wait() fills a buffer of the caller's. The key travels in the event's 64-bit data field, and the
// kernel hands it back unchanged with each event.
Status<PosixError> control(int epoll_fd, int operation, int fd, std::uint32_t events,
                           std::uint64_t key) noexcept {
  epoll_event event{};
  event.events = events;
  event.data.u64 = key;
  if (::epoll_ctl(epoll_fd, operation, fd, &event) == 0) return Unit{};
  return Err{PosixError::last("epoll_ctl")};
}

}  // namespace

Result<Epoll, PosixError> Epoll::create() noexcept {
  auto fd = FileDescriptor::adopt(::epoll_create1(EPOLL_CLOEXEC), "epoll_create1");
  if (!fd) return Err{fd.error()};
  return Epoll(std::move(fd).value());
}

Status<PosixError> Epoll::add(int fd, std::uint32_t events, std::uint64_t key) noexcept {
  return control(fd_.get(), EPOLL_CTL_ADD, fd, events, key);
}

Status<PosixError> Epoll::modify(int fd, std::uint32_t events, std::uint64_t key) noexcept {
  return control(fd_.get(), EPOLL_CTL_MOD, fd, events, key);
}

Status<PosixError> Epoll::remove(int fd) noexcept {
  // Kernels before 2.6.9 wanted an event even here; it is ignored.
  return control(fd_.get(), EPOLL_CTL_DEL, fd, 0, 0);
}

Result<std::span<const epoll_event>, PosixError> Epoll::wait(std::span<epoll_event> room,
                                                             int timeout_ms) noexcept {
  // epoll_wait takes an int, so a larger room is capped. It also refuses a count of 0 with EINVAL,
  // so `room` must not be empty.
  const int most = static_cast<int>(std::min<std::size_t>(room.size(), INT_MAX));
  const int count = ::epoll_wait(fd_.get(), room.data(), most, timeout_ms);
  // The span views the caller's `room`: the events last until that buffer is reused.
  if (count >= 0) return std::span<const epoll_event>(room.first(static_cast<std::size_t>(count)));
  // An empty span thus means a timeout or a signal; a caller with a deadline must work out the
  // time left itself.
  if (errno == EINTR) return std::span<const epoll_event>{};
  return Err{PosixError::last("epoll_wait")};
}

}  // namespace curve_probe
