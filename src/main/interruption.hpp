// SIGINT and SIGTERM as events of the run rather than its end, for the runs whose report must
// still be written when a monitoring system's own time-out stops them.
#pragma once

#include <csignal>
#include <optional>
#include <string>

#include "posix/signal_fd.hpp"

namespace curve_probe {

// From the moment it is made, SIGINT and SIGTERM no longer end the process: they are blocked in
// the thread that made it, and so in every thread started from there (libzmq's, the look-ups'),
// and wait to be read from fd(). No handler runs, so no call of ours or of libzmq's is ever cut
// short with EINTR. Made first thing in `main`, before any thread; one per process.
//
// Going away, it leaves them blocked: the process is ending, and a signal that comes while the
// report is written must not end it with half a report.
class InterruptionWatch {
 public:
  InterruptionWatch();
  ~InterruptionWatch() = default;
  InterruptionWatch(const InterruptionWatch&) = delete;
  InterruptionWatch& operator=(const InterruptionWatch&) = delete;

  // Stops the run when the descriptor could not be made (the signals are then not held back).
  void expect_working() const;
  // Readable once a signal is waiting; for a poll.
  int fd() const noexcept;
  // The first signal that came, if any; takes those that wait.
  std::optional<int> received() noexcept;
  // The signals have their effect of before again: the dispositions and the mask that were there
  // come back, so that one that came meanwhile acts at once (by default, ending the process as
  // if nothing had held it). For the runs that keep the signals' default effect. Idempotent.
  void release() noexcept;

 private:
  std::optional<SignalFd> pending_;
  int failure_ = 0;  // errno of the descriptor's making, 0 when it was made
  bool released_ = false;
  std::optional<int> first_;
  sigset_t previous_mask_{};
  struct sigaction previous_int_ {};
  struct sigaction previous_term_ {};
};

// "SIGTERM", "SIGINT"; "signal <n>" for others.
std::string signal_name(int signal);

}  // namespace curve_probe
