// Ending a run that reports: the report in its output format, and the exit status.
#pragma once

#include "main/report_options.hpp"
#include "report/run_report.hpp"

namespace curve_probe {

// How the run ended.
enum class RunEnd {
  Verdict,        // the probe ran and `report` holds its outcome
  FatalStop,      // a fatal stop, its diagnostic already on standard error
  UnknownOption,  // an argument that is not an option, in the json or nagios format
  Interrupted,    // SIGINT or SIGTERM stopped the run; `report` holds what it had seen
};

// Prints the report (text with --explain: the diagnosis line; json: the object; nagios: the
// line; plain text: nothing) and returns the exit status. Text: 0 after a verdict (1 after the
// negative one with --exit-code), 101 after a fatal stop. Json: 0 when possible, 1 when not, 101
// when the run could not be made (a fatal stop or an unknown option). Nagios: 0 OK, 1 WARNING, 2
// CRITICAL, 3 UNKNOWN. An interrupted run: 128 + the signal's number (nagios: 3). A report that
// cannot be printed is a fatal stop of its own: its diagnostic, and 101 (nagios: 3).
int finish_report(const ReportOptions& options, const RunReport& report, RunEnd end);

}  // namespace curve_probe
