// A process that may open no more files, for checking that a failed open is handed back.
#pragma once

#include <sys/resource.h>

namespace curve_probe::testing {

// While it lives, every call that would make a new descriptor fails with EMFILE: the soft
// RLIMIT_NOFILE is 0. The limit as it was comes back at its end. Not copied.
class NoFilesLeft {
 public:
  NoFilesLeft() noexcept {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    rlimit none = saved_;
    none.rlim_cur = 0;
    in_force_ = ::setrlimit(RLIMIT_NOFILE, &none) == 0;
  }
  ~NoFilesLeft() {
    if (in_force_) (void)::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  NoFilesLeft(const NoFilesLeft&) = delete;
  NoFilesLeft& operator=(const NoFilesLeft&) = delete;

  // False where the limit could not be lowered: the test has nothing to show then.
  bool in_force() const noexcept { return in_force_; }

 private:
  rlimit saved_{};
  bool in_force_ = false;
};

}  // namespace curve_probe::testing
