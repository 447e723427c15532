// A process that may open no more files, for checking that a failed open is handed back.
#pragma once

#include <sys/resource.h>

namespace curve_probe::testing {

// Whether this is a sanitizer build (the asan preset, AddressSanitizer with
// UndefinedBehaviorSanitizer). UBSan's check of a virtual call reads the object through a pipe of
// its own: with no descriptor left it reports every such call as one on no object, and the
// program's own code, run with none left, has nothing to show there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool SANITIZERS_NEED_DESCRIPTORS = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool SANITIZERS_NEED_DESCRIPTORS = true;
#else
inline constexpr bool SANITIZERS_NEED_DESCRIPTORS = false;
#endif
#else
inline constexpr bool SANITIZERS_NEED_DESCRIPTORS = false;
#endif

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
