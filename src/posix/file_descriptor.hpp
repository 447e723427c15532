// The one owner of a POSIX file descriptor (a socket, an eventfd, an epoll set): closed when it
// goes, never by hand.
#pragma once

#include <type_traits>
#include <utility>

#include "errors/result.hpp"
#include "posix/posix_error.hpp"

namespace curve_probe {

// Move-only; -1 stands for no descriptor.
class FileDescriptor {
 public:
  FileDescriptor() noexcept = default;
  // Takes ownership of `fd` (-1, or any negative value a failed call returned: none).
  explicit FileDescriptor(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
  // What a call that returns a new descriptor or -1 gave: the owner, or the call's error.
  static Result<FileDescriptor, PosixError> adopt(int fd, const char* call) noexcept;
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

  // Closes the descriptor now, if any; the owner holds none afterwards whatever close reports
  // (Linux releases the number even when close fails). The error is close's.
  Status<PosixError> close() noexcept;
  // As close(), for owners with nothing to do about a failure: on a socket, an eventfd or an
  // epoll set, close fails only with EINTR or EIO, and neither loses data of ours.
  void reset() noexcept { (void)close(); }
  // Hands the descriptor to another owner (a C library that closes it itself); holds none after.
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

static_assert(!std::is_copy_constructible_v<FileDescriptor> &&
              !std::is_copy_assignable_v<FileDescriptor> &&
              std::is_nothrow_move_constructible_v<FileDescriptor> &&
              std::is_nothrow_move_assignable_v<FileDescriptor>);

}  // namespace curve_probe
