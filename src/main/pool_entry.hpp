// Process entry of a pool run ("--targets FILE"): its command line, the run, and where its fatal
// stops are caught.
#pragma once

#include <span>

#include "main/interruption.hpp"

namespace curve_probe {

// After prepare_standard_streams: reads the pool run's command line from `argv` and runs it,
// hearing SIGINT and SIGTERM through `watch` (released for help and the version).
// Returns the run's exit status, or after a fatal stop (bad input, or the program's own
// failure) 101; in the nagios format a "CURVE UNKNOWN" line and 3.
int pool_entry(std::span<const char* const> argv, InterruptionWatch& watch);

}  // namespace curve_probe
