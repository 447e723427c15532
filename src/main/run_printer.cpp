// The lines of a single run, in the order the probe reports its steps.
#include "main/run_printer.hpp"

#include <string>

#include "errors/console.hpp"
#include "main/failure_hints.hpp"
#include "main/report_text.hpp"
#include "probe/ledger_status.hpp"
#include "probe/reply_frame.hpp"

namespace curve_probe {

void RunPrinter::line(std::string_view text) const {
  if (text_) print_line(text);
}

void RunPrinter::server_key_derived(ProbeId /*id*/, std::string_view server_key_z85) {
  report_.outcome.server_key = std::string(server_key_z85);
  if (explain_) print_line(server_key_line(server_key_z85));
}

void RunPrinter::connecting(ProbeId /*id*/, std::string_view endpoint) {
  line("Trying to connect to " + std::string(endpoint));
}

void RunPrinter::connect_failed(ProbeId /*id*/, std::string_view error_text) { line(error_text); }

void RunPrinter::connected(ProbeId /*id*/) { line("Connection should be created"); }

void RunPrinter::sent(ProbeId /*id*/) {
  line(std::string("Successfully sent message: ").append(LEDGER_STATUS_REQUEST));
}

void RunPrinter::send_failed(ProbeId /*id*/, std::string_view error_text) {
  line("Error " + std::string(error_text) + " was occurred");
}

void RunPrinter::try_started(ProbeId /*id*/, std::int32_t index, std::int64_t timeout) {
  report_.outcome.tries = index + 1;
  line("Waiting for " + std::to_string(timeout) + " seconds for getting reply from server");
}

void RunPrinter::monitor_event(ProbeId /*id*/, const TimedEvent& event) {
  report_.outcome.events.push_back(event);
  if (explain_) print_line(event_line(event));
}

void RunPrinter::wire_checked(ProbeId /*id*/, const TcpCheckResult& result, std::int64_t t_us) {
  if (explain_) print_line(wire_check_line(result, t_us));
}

void RunPrinter::reply_received(ProbeId /*id*/, std::int64_t t_us) {
  if (explain_) print_line(reply_line(t_us));
}

void RunPrinter::bad_frame(ProbeId /*id*/, std::span<const std::uint8_t> frame) {
  line("Error " + byte_list(frame) + " was occurred");
}

void RunPrinter::try_ended(ProbeId /*id*/, std::int32_t /*index*/, bool replied) {
  line(replied ? "Got reply from validator" : "Make another try for checking");
}

void RunPrinter::finished(ProbeId /*id*/, const ProbeOutcome& outcome) {
  if (outcome.fault) {
    fault_ = outcome.fault;
    return;
  }
  report_.outcome = outcome;
  // A refused endpoint ends the run with a fatal stop instead of a verdict.
  if (outcome.connect_error) return;
  if (outcome.replied) {
    line("ZMQ CONNECTION IS POSSIBLE!!!");
  } else if (text_) {
    print_line("Error: " + outcome.error_text());
    print_failure_hints(options_.dest, options_.zmq_ip, options_.zmq_port);
  }
}

}  // namespace curve_probe
