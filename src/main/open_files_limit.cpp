// setrlimit over RLIMIT_NOFILE.
#include "main/open_files_limit.hpp"

#include <sys/resource.h>

#include <cstdint>

namespace curve_probe {
namespace {

std::size_t as_count(rlim_t value) {
  // Mapped to the largest count, no limit compares as enough for whatever is wanted.
  return value == RLIM_INFINITY ? SIZE_MAX : static_cast<std::size_t>(value);
}

}  // namespace

OpenFilesLimit raise_open_files_limit(std::size_t wanted) noexcept {
  rlimit limit{};
  // Limits that cannot be read come back as 0 and 0.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return {};
  if (as_count(limit.rlim_cur) < wanted) {
    rlimit raised = limit;
    raised.rlim_cur =
        as_count(limit.rlim_max) < wanted ? limit.rlim_max : static_cast<rlim_t>(wanted);
    // A refused raise leaves `limit` as it was read, so the result stays what is really in force.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return {as_count(limit.rlim_cur), as_count(limit.rlim_max)};
}

}  // namespace curve_probe
