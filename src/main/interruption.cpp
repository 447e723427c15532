// SIGINT and SIGTERM blocked and read from a signalfd: the run's loop waits on it with the rest.
#include "main/interruption.hpp"

#include <cstring>
#include <utility>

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

InterruptionWatch::InterruptionWatch() {
  const sigset_t signals = stop_signals();
  pthread_sigmask(SIG_BLOCK, &signals, &previous_mask_);
  // An ignored signal is dropped even while blocked; a run that is asked for a report hears it
  // all the same, as a handler would.
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  sigemptyset(&by_default.sa_mask);
  sigaction(SIGINT, &by_default, &previous_int_);
  sigaction(SIGTERM, &by_default, &previous_term_);
  if (auto opened = SignalFd::open(signals)) {
    pending_.emplace(std::move(opened).value());
  } else {
    failure_ = opened.error().number;
    release();
  }
}

void InterruptionWatch::expect_working() const {
  if (failure_ != 0) {
    fatal_stop(std::string("making the descriptor for signals failed: ") + std::strerror(failure_));
  }
}

int InterruptionWatch::fd() const noexcept { return pending_ ? pending_->fd() : -1; }

std::optional<int> InterruptionWatch::received() noexcept {
  while (pending_) {
    const std::optional<int> signal = pending_->take();
    if (!signal) break;
    if (!first_) first_ = *signal;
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
