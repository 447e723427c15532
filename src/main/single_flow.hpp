// One probe run after the command line: the engine with one probe, its lines, and the report.
#pragma once

#include "main/interruption.hpp"
#include "main/probe_options.hpp"
#include "main/report_options.hpp"
#include "report/run_report.hpp"

namespace curve_probe {

// Runs the probe described by `options` on the engine and returns the exit status: 0 after
// either verdict in the plain run, the report's status otherwise. `report` is kept up to date as
// the run goes. A refused endpoint, a probe that could not run as asked (its fault) and every
// other failure that ends the run unwind as a fatal stop. Without a reporting option no socket
// monitor is made. Where a report is asked for, a signal that `watch` hears ends the probe as
// `interrupted`; the plain text run releases the watch, so that a signal ends it at once.
int run_single(const ProbeOptions& options, const ReportOptions& report_options, RunReport& report,
               InterruptionWatch& watch);

}  // namespace curve_probe
