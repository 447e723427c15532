// The lines of a single run, in the order the probe reports its steps.
#include "main/run_printer.hpp"

#include <string>

#include "errors/console.hpp"
#include "main/failure_hints.hpp"
#include "report/input_names.hpp"

namespace curve_probe {

// Receives the probe's callbacks, passes them to the narrator for the lines, and records in the
// caller's report what is known so far. The key, the tries and the events are stored before the
// narrator prints, so they survive a print that throws. finished() then replaces that gathered
// outcome with the final one, or keeps the fault apart for the run flow to read once the engine is
// done. Options and report are held by reference and must outlive the printer.
RunPrinter::RunPrinter(const ProbeOptions& options, const ReportOptions& report_options,
                       RunReport& report)
    : options_(options),
      text_(report_options.output == OutputFormat::Text),
      narrator_([](const std::string& line) { print_line(line); }, command_line_names(),
                NarrationOptions{NarrationVoice::Console, text_, text_ && report_options.explain}),
      report_(report) {}

void RunPrinter::server_key_derived(ProbeId id, std::string_view server_key_z85) {
  report_.outcome.server_key = std::string(server_key_z85);
  narrator_.server_key_derived(id, server_key_z85);
}

void RunPrinter::connecting(ProbeId id, std::string_view endpoint) {
  narrator_.connecting(id, endpoint);
}

void RunPrinter::connect_failed(ProbeId id, std::string_view error_text) {
  narrator_.connect_failed(id, error_text);
}

void RunPrinter::connected(ProbeId id) { narrator_.connected(id); }

void RunPrinter::sent(ProbeId id) { narrator_.sent(id); }

void RunPrinter::send_failed(ProbeId id, std::string_view error_text) {
  narrator_.send_failed(id, error_text);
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

void RunPrinter::wire_checked(ProbeId id, const TcpCheckResult& result, std::int64_t t_us) {
  narrator_.wire_checked(id, result, t_us);
}

void RunPrinter::reply_received(ProbeId id, std::int64_t t_us) {
  narrator_.reply_received(id, t_us);
}

void RunPrinter::bad_frame(ProbeId id, std::span<const std::uint8_t> frame) {
  narrator_.bad_frame(id, frame);
}

void RunPrinter::try_ended(ProbeId id, std::int32_t index, bool replied) {
  narrator_.try_ended(id, index, replied);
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
