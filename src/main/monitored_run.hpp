// The run flow with the socket monitor: what runs instead of run_flow when --explain, --output
// or --fail-fast asks for it.
#pragma once

#include "main/probe_options.hpp"
#include "main/report_options.hpp"
#include "main/run_report.hpp"

namespace curve_probe {

// Derives the server key, sets up the socket with the monitor attached right before the
// connect, runs the watched probe and fills `report` with the outcome; `report` is filled as the
// run goes, and says what a fatal stop raised on the way stands for.
//
// In text output it prints what run_flow prints, the same lines in the same order (with
// --fail-fast, fewer waits), and with --explain also the server key before the set-up and a line
// per event as it is received; the diagnosis line is left to finish_report. In the other
// formats nothing reaches standard output here.
void run_monitored_flow(const ProbeOptions& options, const ReportOptions& report_options,
                        RunReport& report);

}  // namespace curve_probe
