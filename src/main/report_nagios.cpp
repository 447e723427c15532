// Writing the plugin line.
#include "main/report_nagios.hpp"

#include <optional>

#include "main/milliseconds.hpp"

namespace curve_probe {
namespace {

// Writes the plugin line of a single run: status word, reason and detail, then three step timings
// as performance data. The state is decided first and picks the status word. The detail is cleaned
// here before the " | " separator is added, so it cannot start the performance data early or break
// the line.
std::string plugin_text(std::string text) {
  for (char& c : text) {
    if (c == '|') c = '/';
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

std::string perf_value(const char* label, const std::optional<std::int64_t>& us) {
  // The label goes in unquoted, so it must hold no blank, "=" or quote.
  std::string item = label;
  item += '=';
  item += us ? milliseconds_text(*us) + "ms" : "U";
  return item;
}

}  // namespace

NagiosState nagios_state(const RunReport& report) noexcept {
  // Success is settled first, so the reasons below are only weighed for a run that did not
  // succeed.
  if (report.possible()) return NagiosState::Ok;
  const Reason reason = report.outcome.reason;
  // A run that could not be made, did not wait or was stopped knows nothing about the node.
  if (is_run_failure(reason) || reason == Reason::NoWait || reason == Reason::Interrupted) {
    return NagiosState::Unknown;
  }
  return NagiosState::Critical;
}

std::string nagios_line(const RunReport& report) {
  std::string line = "CURVE ";
  // nagios_state returns only these three states. Another one would need its own case, or the line
  // would carry no status word.
  switch (nagios_state(report)) {
    case NagiosState::Ok:
      line += "OK - ";
      break;
    case NagiosState::Critical:
      line += "CRITICAL - ";
      break;
    case NagiosState::Unknown:
      line += "UNKNOWN - ";
      break;
  }
  // The reason code is added only when the run did not succeed; an OK line goes straight to the
  // detail.
  if (!report.possible()) line.append(reason_code(report.outcome.reason)).append(": ");
  line += plugin_text(report.outcome.detail);
  const StepTimings& timings = report.outcome.timings;
  line += " | ";
  // All three items are always written, with "U" for a step that has no time, so the set of labels
  // stays the same from run to run.
  line += perf_value("tcp_connect", timings.tcp_connect_us);
  line += ' ';
  line += perf_value("handshake", timings.handshake_us);
  line += ' ';
  line += perf_value("reply", timings.reply_us);
  return line;
}

}  // namespace curve_probe
