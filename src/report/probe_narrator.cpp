// The lines of a probe, in the order it reports its steps.
#include "report/probe_narrator.hpp"

#include "errors/quoted.hpp"
#include "probe/ledger/ledger_status.hpp"
#include "report/byte_list.hpp"
#include "report/milliseconds.hpp"
#include "report/path_report.hpp"
#include "report/reason_text.hpp"
#include "report/report_text.hpp"

namespace curve_probe {

// Turns the callbacks of a probe into lines of text and hands each one on at once, keeping no
// record of those before. Every line leaves through progress or explain, which drop it when their
// option is off, so the handlers need no test of their own. The voice picks between two wordings
// of the progress lines, and finished closes the story in an order that depends on it.
void ProbeNarrator::progress(std::string text) const {
  if (options_.progress) out_(std::move(text));
}

void ProbeNarrator::explain(std::string text) const {
  if (options_.explain) out_(std::move(text));
}

void ProbeNarrator::server_key_derived(ProbeId /*id*/, std::string_view server_key_z85) {
  explain(server_key_line(names_.key, server_key_z85));
}

void ProbeNarrator::connecting(ProbeId /*id*/, std::string_view endpoint) {
  progress("Trying to connect to " + std::string(endpoint));
}

void ProbeNarrator::connect_failed(ProbeId /*id*/, std::string_view error_text) {
  progress(console() ? std::string(error_text) : "Connect refused: " + quoted(error_text));
}

void ProbeNarrator::connected(ProbeId /*id*/) { progress("Connection should be created"); }

void ProbeNarrator::sent(ProbeId /*id*/) {
  // The console shows the request itself, the transcript only its name.
  progress(console() ? std::string("Successfully sent message: ").append(LEDGER_STATUS_REQUEST)
                     : std::string("Request sent: LEDGER_STATUS"));
}

void ProbeNarrator::send_failed(ProbeId /*id*/, std::string_view error_text) {
  progress(console() ? "Error " + std::string(error_text) + " was occurred"
                     : "Sending the request failed: " + quoted(error_text));
}

void ProbeNarrator::try_started(ProbeId /*id*/, std::int32_t index, std::int64_t timeout) {
  const std::string wait =
      "for " + std::to_string(timeout) + " seconds for getting reply from server";
  // The index is raised by one for the reader: index 0 reads "Try 1", here and in try_ended.
  progress(console() ? "Waiting " + wait
                     : "Try " + std::to_string(index + 1) + ": waiting " + wait);
}

void ProbeNarrator::monitor_event(ProbeId /*id*/, const TimedEvent& event) {
  explain(event_line(event));
}

void ProbeNarrator::wire_checked(ProbeId /*id*/, const TcpCheckResult& result, std::int64_t t_us) {
  explain(wire_check_line(result, t_us));
}

void ProbeNarrator::reply_received(ProbeId /*id*/, std::int64_t t_us) { explain(reply_line(t_us)); }

void ProbeNarrator::bad_frame(ProbeId /*id*/, std::span<const std::uint8_t> frame) {
  // The console lists the bytes themselves; the transcript gives only their number, so a large
  // frame still makes a short line.
  progress(console() ? "Error " + byte_list(frame) + " was occurred"
                     : "  a frame of " + std::to_string(frame.size()) +
                           " bytes came back that is not UTF-8 text");
}

void ProbeNarrator::try_ended(ProbeId /*id*/, std::int32_t index, bool replied) {
  if (console()) {
    progress(replied ? "Got reply from validator" : "Make another try for checking");
  } else if (!replied) {
    // The transcript has no line here for a try that got its reply; reply_received tells of it,
    // where explain is on.
    progress("Try " + std::to_string(index + 1) + " ended without a reply");
  }
}

void ProbeNarrator::finished(ProbeId /*id*/, const ProbeOutcome& outcome) {
  // Known once the probe has ended: the reply is read as it ends the try.
  if (outcome.ledger) explain(ledger_line(*outcome.ledger));
  // The transcript puts the path before the diagnosis, which has to stay the last line; the
  // console gives the verdict first and the path after it.
  if (!console()) {
    if (outcome.cut_short) {
      progress("The probe was cut short after " + milliseconds_text(outcome.elapsed_us) + " ms");
    }
    path(outcome);
    progress(diagnosis_line(outcome, names_));
    return;
  }
  // A refused endpoint ends the run with a fatal stop instead of a verdict.
  if (outcome.connect_error) return;
  progress(outcome.replied ? std::string("ZMQ CONNECTION IS POSSIBLE!!!")
                           : "Error: " + verdict_error_text(outcome));
  path(outcome);
}

void ProbeNarrator::path(const ProbeOutcome& outcome) const {
  if (!outcome.path) return;
  // The path goes out as progress, so it is hidden when progress is off, even with explain on.
  for (std::string& line : path_lines(*outcome.path)) progress(std::move(line));
}

}  // namespace curve_probe
