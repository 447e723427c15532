// A signalfd: the signals of a set, blocked by the caller, read as data from a descriptor that a
// poll can wait on with the rest.
#pragma once

#include <signal.h>

#include <optional>
#include <type_traits>
#include <utility>

#include "errors/result.hpp"
#include "posix/file_descriptor.hpp"
#include "posix/posix_error.hpp"

namespace curve_probe {

// Non-blocking and closed on exec. Move-only.
class SignalFd {
 public:
  // A descriptor for `signals`, which the calling thread (and those it starts) must have blocked
  // for them to wait there; signalfd's error where none could be made (EMFILE, ENFILE, ENOMEM).
  static Result<SignalFd, PosixError> open(const sigset_t& signals) noexcept;

  // The descriptor to poll for reading; -1 once moved from.
  int fd() const noexcept { return fd_.get(); }
  // The next signal waiting, taken; nothing where none waits.
  std::optional<int> take() const noexcept;

 private:
  explicit SignalFd(FileDescriptor fd) noexcept : fd_(std::move(fd)) {}

  FileDescriptor fd_;
};

static_assert(!std::is_copy_constructible_v<SignalFd> && !std::is_copy_assignable_v<SignalFd> &&
              std::is_nothrow_move_constructible_v<SignalFd> &&
              std::is_nothrow_move_assignable_v<SignalFd>);

}  // namespace curve_probe
