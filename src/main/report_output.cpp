// Printing the report and choosing the exit status.
#include "main/report_output.hpp"

#include <new>

#include "errors/console.hpp"
#include "errors/fatal_stop.hpp"
#include "report/input_names.hpp"
#include "report/reason_text.hpp"
#include "report/report_json.hpp"
#include "report/report_nagios.hpp"

namespace curve_probe {
namespace {

// Prints the report first and picks the exit status only afterwards, so a failure while printing
// replaces the status that the run had earned. Printing and status each branch on the output
// format. The thresholds go unchanged to both the Nagios line and the Nagios state, so the text
// and the number rest on the same limits.
ReplyThresholds thresholds_of(const ReportOptions& options) {
  return {options.warning_us, options.critical_us};
}

int exit_status(const ReportOptions& options, const RunReport& report, RunEnd end) {
  // Answered before `end` is looked at: plugin statuses stop at 3, so an interrupted run must not
  // leave as 128 plus its signal.
  if (options.output == OutputFormat::Nagios)
    return static_cast<int>(nagios_state(report, thresholds_of(options)));
  // SIGTERM is 15, so a json or explained run stopped by it exits with 143.
  if (end == RunEnd::Interrupted) return 128 + report.interrupted_signal;
  if (end != RunEnd::Verdict) return FATAL_EXIT_STATUS;
  switch (options.output) {
    case OutputFormat::Text:
      // A negative verdict counts as success, status 0, unless the option asks otherwise.
      return options.exit_code && !report.possible() ? 1 : 0;
    case OutputFormat::Json:
      return report.possible() ? 0 : 1;
    case OutputFormat::Nagios:
      break;
  }
  return FATAL_EXIT_STATUS;
}

void print_report(const ReportOptions& options, const RunReport& report) {
  switch (options.output) {
    case OutputFormat::Text:
      if (options.explain) print_line(diagnosis_line(report.outcome, command_line_names()));
      break;
    case OutputFormat::Json:
      print_line(report_json(report));
      break;
    case OutputFormat::Nagios:
      print_line(nagios_line(report, thresholds_of(options)));
      break;
  }
}

}  // namespace

int finish_report(const ReportOptions& options, const RunReport& report, RunEnd end) {
  // Whatever fails while printing the report is a failure of the run itself.
  const int failed = options.output == OutputFormat::Nagios ? static_cast<int>(NagiosState::Unknown)
                                                            : FATAL_EXIT_STATUS;
  try {
    print_report(options, report);
  } catch (const FatalStop& stop) {
    write_diagnostic(stop);  // standard output is what failed: the diagnostic is all that is left
    return failed;
  } catch (const std::bad_alloc&) {
    write_diagnostic(FatalStop("out of memory", SourcePlace::current(), CallStack{}));
    return failed;
  }
  return exit_status(options, report, end);
}

}  // namespace curve_probe
