// The eventfd's counter, read and written in the 8 bytes the kernel takes.
#include "posix/event_fd.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace curve_probe {

Result<EventFd, PosixError> EventFd::create() noexcept {
  auto fd = FileDescriptor::adopt(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), "eventfd");
  if (!fd) return Err{fd.error()};
  return EventFd(std::move(fd).value());
}

Status<PosixError> EventFd::signal() const noexcept {
  const std::uint64_t one = 1;
  for (;;) {
    if (::write(fd_.get(), &one, sizeof one) == sizeof one) return Unit{};
    if (errno == EAGAIN) return Unit{};  // at its highest value: readable, as wanted
    if (errno != EINTR) return Err{PosixError::last("write to eventfd")};
  }
}

Result<std::uint64_t, PosixError> EventFd::drain() const noexcept {
  std::uint64_t count = 0;
  for (;;) {
    if (::read(fd_.get(), &count, sizeof count) == sizeof count) return count;
    if (errno == EAGAIN) return std::uint64_t{0};
    if (errno != EINTR) return Err{PosixError::last("read from eventfd")};
  }
}

}  // namespace curve_probe
