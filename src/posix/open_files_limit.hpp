// The process's limit of open files (RLIMIT_NOFILE), which the programs raise to fit their
// probes.
#pragma once

#include <cstddef>
#include <optional>

#include "posix/posix_error.hpp"

namespace curve_probe {

struct OpenFilesLimit {
  std::size_t soft = 0;  // in force; SIZE_MAX for no limit
  std::size_t hard = 0;  // how far the soft limit may be raised; SIZE_MAX for no limit
  // The call that failed, if one did: getrlimit (the limits are 0 then) or setrlimit (they are
  // as getrlimit gave them).
  std::optional<PosixError> failure;
};

// Raises the soft limit to `wanted`, or to the hard limit where that is lower (SIZE_MAX: as far
// as the hard limit goes); never lowers it. The limits in force afterwards.
OpenFilesLimit raise_open_files_limit(std::size_t wanted) noexcept;

}  // namespace curve_probe
