// SIGINT and SIGTERM blocked and read from a signalfd: the run's loop waits on it with the rest.
#include "main/interruption.hpp"

#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "errors/fatal_stop.hpp"

namespace curve_probe {
namespace {

sigset_t stop_signals() noexcept {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

}  // namespace

InterruptionWatch::InterruptionWatch() noexcept {
  const sigset_t signals = stop_signals();
  pthread_sigmask(SIG_BLOCK, &signals, &previous_mask_);
  // An ignored signal is dropped even while blocked; a run that is asked for a report hears it
  // all the same, as a handler would.
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  sigemptyset(&by_default.sa_mask);
  sigaction(SIGINT, &by_default, &previous_int_);
  sigaction(SIGTERM, &by_default, &previous_term_);
  pending_ = FileDescriptor(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!pending_) {
    failure_ = errno;
    release();
  }
}

void InterruptionWatch::expect_working() const {
  if (failure_ != 0) {
    fatal_stop(std::string("making the descriptor for signals failed: ") + std::strerror(failure_));
  }
}

int InterruptionWatch::fd() const noexcept { return pending_.get(); }

std::optional<int> InterruptionWatch::received() noexcept {
  signalfd_siginfo info{};
  while (pending_ && ::read(pending_.get(), &info, sizeof info) == sizeof info) {
    if (!first_) first_ = static_cast<int>(info.ssi_signo);
  }
  return first_;
}

void InterruptionWatch::release() noexcept {
  if (released_) return;
  released_ = true;
  pending_.reset();
  sigaction(SIGINT, &previous_int_, nullptr);
  sigaction(SIGTERM, &previous_term_, nullptr);
  pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

std::string signal_name(int signal) {
  if (signal == SIGTERM) return "SIGTERM";
  if (signal == SIGINT) return "SIGINT";
  return "signal " + std::to_string(signal);
}

}  // namespace curve_probe
