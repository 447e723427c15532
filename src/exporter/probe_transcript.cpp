// Wording each report of a probe.
#include "exporter/probe_transcript.hpp"

#include "errors/quoted.hpp"
#include "main/milliseconds.hpp"
#include "main/report_text.hpp"

namespace curve_probe::exporter {

// Words a probe's progress as plain text, one report at a time, for showing to whoever asked for
// the probe. The methods append to the shared lines_ in the order they are called, so the caller's
// order is the transcript's order. lines_ has no lock, so calls must not overlap. The probe id is
// ignored, and reports of two probes would run together in one listener.
void ProbeTranscript::server_key_derived(ProbeId /*id*/, std::string_view server_key_z85) {
  lines_.push_back(server_key_line(server_key_z85));
}

void ProbeTranscript::connecting(ProbeId /*id*/, std::string_view endpoint) {
  lines_.push_back("Trying to connect to " + std::string(endpoint));
}

void ProbeTranscript::connect_failed(ProbeId /*id*/, std::string_view error_text) {
  lines_.push_back("Connect refused: " + quoted(error_text));
}

void ProbeTranscript::connected(ProbeId /*id*/) {
  lines_.emplace_back("Connection should be created");
}

void ProbeTranscript::sent(ProbeId /*id*/) { lines_.emplace_back("Request sent: LEDGER_STATUS"); }

void ProbeTranscript::send_failed(ProbeId /*id*/, std::string_view error_text) {
  lines_.push_back("Sending the request failed: " + quoted(error_text));
}

void ProbeTranscript::try_started(ProbeId /*id*/, std::int32_t index, std::int64_t timeout) {
  // index counts from 0 and readers count from 1: index 0 is worded as "Try 1", here and in
  // try_ended.
  lines_.push_back("Try " + std::to_string(index + 1) + ": waiting for " + std::to_string(timeout) +
                   " seconds for getting reply from server");
}

void ProbeTranscript::monitor_event(ProbeId /*id*/, const TimedEvent& event) {
  lines_.push_back(event_line(event));
}

void ProbeTranscript::reply_received(ProbeId /*id*/, std::int64_t t_us) {
  lines_.push_back(reply_line(t_us));
}

void ProbeTranscript::bad_frame(ProbeId /*id*/, std::span<const std::uint8_t> frame) {
  lines_.push_back("  a frame of " + std::to_string(frame.size()) +
                   " bytes came back that is not UTF-8 text");
}

void ProbeTranscript::try_ended(ProbeId /*id*/, std::int32_t index, bool replied) {
  // A try that got its reply adds no line here; reply_received is what words a reply.
  if (!replied) lines_.push_back("Try " + std::to_string(index + 1) + " ended without a reply");
}

void ProbeTranscript::finished(ProbeId /*id*/, const ProbeOutcome& outcome) {
  // A probe cut short gets two lines, this one first, so that the diagnosis stays last.
  if (outcome.cut_short) {
    lines_.push_back("The probe was cut short after " + milliseconds_text(outcome.elapsed_us) +
                     " ms");
  }
  lines_.push_back("Diagnosis: " + std::string(reason_code(outcome.reason)) + ": " +
                   outcome.detail);
}

}  // namespace curve_probe::exporter
