// An eventfd: a counter in the kernel that one thread adds to and another waits for, readable
// while it is above zero.
#pragma once

#include <cstdint>
#include <type_traits>

#include "errors/result.hpp"
#include "posix/file_descriptor.hpp"
#include "posix/posix_error.hpp"

namespace curve_probe {

// Non-blocking and closed on exec. signal() and drain() may be called from any thread at once;
// moving or destroying it, from one only. Move-only.
class EventFd {
 public:
  // A new eventfd at 0; eventfd's error where the kernel gives none (EMFILE, ENFILE, ENOMEM).
  static Result<EventFd, PosixError> create() noexcept;

  // The descriptor to wait on for reading; -1 once moved from.
  int fd() const noexcept { return fd_.get(); }

  // Adds one to the counter, which makes fd() readable. A counter at its highest value is
  // readable already: that is no error.
  Status<PosixError> signal() const noexcept;
  // Reads the counter and sets it to 0; gives 0 when it was 0 already.
  Result<std::uint64_t, PosixError> drain() const noexcept;

 private:
  explicit EventFd(FileDescriptor fd) noexcept : fd_(std::move(fd)) {}

  FileDescriptor fd_;
};

static_assert(!std::is_copy_constructible_v<EventFd> && !std::is_copy_assignable_v<EventFd> &&
              std::is_nothrow_move_constructible_v<EventFd> &&
              std::is_nothrow_move_assignable_v<EventFd>);

}  // namespace curve_probe
