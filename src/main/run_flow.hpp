// One probe run after the command line: set-up, probe, verdict, release.
#pragma once

#include "main/arguments.hpp"
#include "main/probe_options.hpp"

namespace curve_probe {

// Runs the probe described by `options` and returns the exit status (0 after either verdict).
// Failures that end the run unwind as a fatal stop.
int run_flow(const ProbeOptions& options, ArgumentSequence& args);

}  // namespace curve_probe
