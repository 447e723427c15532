// Writing the plugin line.
#include "report/report_nagios.hpp"

#include <optional>

#include "report/reason_text.hpp"

namespace curve_probe {
namespace {

// An unset threshold leaves its field empty while perf_value still writes the semicolons, so the
// later fields keep their places.
std::string threshold(const std::optional<std::int64_t>& us) {
  return us ? seconds_text(*us) : std::string();
}

// "label=value[s];warn;crit;0;" as the plugin guidelines write a time.
std::string perf_value(const char* label, const std::optional<std::int64_t>& us,
                       const std::optional<std::int64_t>& warning_us = std::nullopt,
                       const std::optional<std::int64_t>& critical_us = std::nullopt) {
  // For example 5300 us under "tcp_connect" without thresholds gives "tcp_connect=0.0053s;;;0;".
  // The 0 is the minimum, and the maximum after it stays empty.
  std::string item = label;
  item += '=';
  item += us ? seconds_text(*us) + "s" : "U";
  item += ';' + threshold(warning_us) + ';' + threshold(critical_us) + ";0;";
  return item;
}

// False when either the limit or the reply time is missing. The comparison is strict, so a reply
// that takes exactly the limit still passes.
bool slower_than(const ProbeOutcome& outcome, const std::optional<std::int64_t>& limit_us) {
  return limit_us && outcome.timings.reply_us && *outcome.timings.reply_us > *limit_us;
}

}  // namespace

// Replaces one character by one, so the length stays the same and "\r\n" becomes two blanks.
std::string plugin_text(std::string text) {
  for (char& c : text) {
    if (c == '|') c = '/';
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

std::string_view state_word(NagiosState state) {
  switch (state) {
    case NagiosState::Ok:
      return "OK";
    case NagiosState::Warning:
      return "WARNING";
    case NagiosState::Critical:
      return "CRITICAL";
    case NagiosState::Unknown:
      return "UNKNOWN";
  }
  return "UNKNOWN";
}

std::string seconds_text(std::int64_t us) {
  const bool negative = us < 0;
  // The magnitude is taken in unsigned arithmetic because negating the smallest int64_t as a
  // signed value would overflow.
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(us) : static_cast<std::uint64_t>(us);
  std::string text = (negative ? "-" : "") + std::to_string(magnitude / 1'000'000);
  std::string fraction = std::to_string(magnitude % 1'000'000);
  // Pads on the left to six digits before the trailing zeros go: 5300 us gives "5300", then
  // "005300", then "0053", so "0.0053". For whole seconds all six zeros are stripped and no point
  // is written.
  fraction.insert(0, 6 - fraction.size(), '0');
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) text += '.' + fraction;
  return text;
}

NagiosState nagios_state(const RunReport& report, const ReplyThresholds& options) noexcept {
  const ProbeOutcome& outcome = report.outcome;
  if (report.possible()) {
    // Critical is tested first, since a reply above both limits must not stop at Warning.
    if (slower_than(outcome, options.critical_us)) return NagiosState::Critical;
    if (slower_than(outcome, options.warning_us)) return NagiosState::Warning;
    return NagiosState::Ok;
  }
  const Reason reason = outcome.reason;
  // A run that could not be made, did not wait or was stopped knows nothing about the node.
  if (is_run_failure(reason) || reason == Reason::NoWait || reason == Reason::Interrupted) {
    return NagiosState::Unknown;
  }
  return NagiosState::Critical;
}

std::string nagios_line(const RunReport& report, const ReplyThresholds& options) {
  const ProbeOutcome& outcome = report.outcome;
  const NagiosState state = nagios_state(report, options);
  std::string line = "CURVE ";
  line += state_word(state);
  line += " - ";
  if (report.interrupted_by) line += "interrupted by " + *report.interrupted_by + " - ";
  if (outcome.endpoint) line += plugin_text(*outcome.endpoint) + ": ";
  if (report.interrupted_by) {
    // The reason is said already.
  } else if (!report.possible()) {
    // A run that is not possible gets the reason code before its sentence; a possible one has no
    // code in the line, only the "slow" text when a threshold was passed.
    line.append(reason_code(outcome.reason)).append(": ");
  } else if (state != NagiosState::Ok) {
    // A possible run that is not Ok got its state from slower_than, so the reply time and the
    // threshold chosen here are both set and can be dereferenced.
    const bool critical = state == NagiosState::Critical;
    line += "slow: the reply took " + seconds_text(*outcome.timings.reply_us) + " s, above the " +
            (critical ? "critical" : "warning") + " threshold of " +
            seconds_text(critical ? *options.critical_us : *options.warning_us) + " s; ";
  }
  // Filtered before the " | " is added: plugin_text over the finished line would turn the
  // separator itself into a slash.
  line += plugin_text(reason_sentence(outcome, command_line_names()));
  const StepTimings& timings = outcome.timings;
  line += " | ";
  line += perf_value("tcp_connect", timings.tcp_connect_us);
  line += ' ';
  line += perf_value("handshake", timings.handshake_us);
  line += ' ';
  // Only the reply carries thresholds, as it is the one time that nagios_state judges.
  line += perf_value("reply", timings.reply_us, options.warning_us, options.critical_us);
  return line;
}

}  // namespace curve_probe
