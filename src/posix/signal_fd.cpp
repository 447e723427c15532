// signalfd and the reading of its records.
#include "posix/signal_fd.hpp"

#include <sys/signalfd.h>
#include <unistd.h>

#include <utility>

namespace curve_probe {

// Turns a signal set into a pollable descriptor and takes one record per call.
Result<SignalFd, PosixError> SignalFd::open(const sigset_t& signals) noexcept {
  FileDescriptor fd(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!fd) return Err{PosixError::last("signalfd")};
  return SignalFd(std::move(fd));
}

std::optional<int> SignalFd::take() const noexcept {
  signalfd_siginfo info{};
  // Anything but one whole record counts as no signal, be it an empty queue (EAGAIN) or another
  // failed read.
  if (!fd_ || ::read(fd_.get(), &info, sizeof info) != sizeof info) return std::nullopt;
  return static_cast<int>(info.ssi_signo);
}

}  // namespace curve_probe
