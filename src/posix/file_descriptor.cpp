// Closing a descriptor.
#include "posix/file_descriptor.hpp"

#include <unistd.h>

namespace curve_probe {

// Wraps a new descriptor or its call's error, and closes it at most once.
Result<FileDescriptor, PosixError> FileDescriptor::adopt(int fd, const char* call) noexcept {
  if (fd < 0) return Err{PosixError::last(call)};
  return FileDescriptor(fd);
}

Status<PosixError> FileDescriptor::close() noexcept {
  // Emptied before closing, so a repeated close() cannot hit a reused number.
  const int fd = std::exchange(fd_, -1);
  if (fd < 0 || ::close(fd) == 0) return Unit{};
  return Err{PosixError::last("close")};
}

}  // namespace curve_probe
