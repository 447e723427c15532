// The process's limit of open files, which a pool run raises to fit its probes.
#pragma once

#include <cstddef>

namespace curve_probe {

struct OpenFilesLimit {
  std::size_t soft = 0;  // in force; SIZE_MAX for no limit
  std::size_t hard = 0;  // how far the soft limit may be raised
};

// Raises the soft RLIMIT_NOFILE to `wanted`, or to the hard limit where that is lower; never
// lowers it. Returns the limits in force afterwards.
OpenFilesLimit raise_open_files_limit(std::size_t wanted) noexcept;

}  // namespace curve_probe
