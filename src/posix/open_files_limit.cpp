// getrlimit and setrlimit over RLIMIT_NOFILE.
#include "posix/open_files_limit.hpp"

#include <sys/resource.h>

#include <cstdint>

namespace curve_probe {
namespace {

// Raises the soft limit of open files as far as wanted and allowed, reporting a failed call beside
// the limits.
std::size_t as_count(rlim_t value) noexcept {
  return value == RLIM_INFINITY ? SIZE_MAX : static_cast<std::size_t>(value);
}

}  // namespace

OpenFilesLimit raise_open_files_limit(std::size_t wanted) noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return {0, 0, PosixError::last("getrlimit")};
  }
  OpenFilesLimit in_force{as_count(limit.rlim_cur), as_count(limit.rlim_max), std::nullopt};
  // An unlimited soft limit counts as SIZE_MAX, so it always ends here.
  if (in_force.soft >= wanted) return in_force;
  rlimit raised = limit;
  // With a hard limit of 4096, wanting 10000 gives 4096 and wanting 2000 gives 2000.
  raised.rlim_cur = in_force.hard <= wanted ? limit.rlim_max : static_cast<rlim_t>(wanted);
  if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
    in_force.failure = PosixError::last("setrlimit");
    return in_force;
  }
  in_force.soft = as_count(raised.rlim_cur);
  return in_force;
}

}  // namespace curve_probe
