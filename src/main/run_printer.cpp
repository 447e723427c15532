// The lines of a single run, in the order the probe reports its steps.
#include "main/run_printer.hpp"

#include <string>

#include "errors/console.hpp"
#include "main/failure_hints.hpp"
#include "report/input_names.hpp"

namespace curve_probe {

RunPrinter::RunPrinter(const ProbeOptions& options, const ReportOptions& report_options,
                       RunReport& report)
    : options_(options),
      text_(report_options.output == OutputFormat::Text),
      narrator_([](const std::string& line) { print_line(line); }, command_line_names(),
                NarrationOptions{NarrationVoice::Console, text_, text_ && report_options.explain}),
      report_(report) {
  forward_to(&narrator_);
}

void RunPrinter::server_key_derived(ProbeId id, std::string_view server_key_z85) {
  report_.outcome.server_key = std::string(server_key_z85);
  narrator_.server_key_derived(id, server_key_z85);
}

void RunPrinter::try_started(ProbeId id, std::int32_t index, std::int64_t timeout) {
  // Set from the index, not counted up: index 0 is the first try and gives 1, index 2 gives 3.
  report_.outcome.tries = index + 1;
  narrator_.try_started(id, index, timeout);
}

void RunPrinter::monitor_event(ProbeId id, const TimedEvent& event) {
  report_.outcome.events.push_back(event);
  narrator_.monitor_event(id, event);
}

void RunPrinter::finished(ProbeId id, const ProbeOutcome& outcome) {
  // Returning before the assignment below leaves the partial outcome in the report, and no verdict
  // or hints are printed.
  if (outcome.fault) {
    fault_ = outcome.fault;
    return;
  }
  // Overwrites all that the earlier callbacks put into the outcome; the signal fields lie beside
  // it in the report and stay.
  report_.outcome = outcome;
  narrator_.finished(id, outcome);
  // After the negative verdict (a refused endpoint ends the run with a fatal stop instead).
  if (text_ && !outcome.connect_error && !outcome.replied) {
    print_failure_hints(options_.dest, options_.zmq_ip, options_.zmq_port);
  }
}

}  // namespace curve_probe
