// Every signal blocked on the calling thread for a while: a thread started meanwhile keeps the
// mask, so that the process's handlers never run on it.
#pragma once

#include <signal.h>

namespace curve_probe {

// Blocks every signal on this thread while it lives; the mask as it was comes back at its end.
// pthread_sigmask fails only on a `how` it does not know (EINVAL), which these calls never pass.
class AllSignalsBlocked {
 public:
  AllSignalsBlocked() noexcept {
    sigset_t all;
    sigfillset(&all);
    (void)pthread_sigmask(SIG_SETMASK, &all, &previous_);
  }
  ~AllSignalsBlocked() { (void)pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  AllSignalsBlocked(const AllSignalsBlocked&) = delete;
  AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

 private:
  sigset_t previous_{};
};

}  // namespace curve_probe
