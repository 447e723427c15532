// Entry of a single run: its command line, the run, and where its fatal stops are caught.
#pragma once

#include <span>

#include "main/interruption.hpp"

namespace curve_probe {

// After prepare_standard_streams: reads the single run's command line from `argv` and runs it,
// hearing signals through `watch` where a report is asked for (released otherwise). Returns the
// exit status: 0, or 101 after a fatal stop; 2 after an unknown option once --exit-code has been
// read; a report's own status where one is asked.
int single_entry(std::span<const char* const> argv, InterruptionWatch& watch);

}  // namespace curve_probe
