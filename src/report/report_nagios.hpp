// The run's report as the one line of "--output nagios", after the Monitoring Plugins
// conventions: a status word, a text, and performance data after " | ".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "report/run_report.hpp"

namespace curve_probe {

// The plugin states, which are also the exit statuses.
enum class NagiosState { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };

// "--warning" and "--critical": plugin thresholds on the time to the reply, in microseconds.
struct ReplyThresholds {
  std::optional<std::int64_t> warning_us;
  std::optional<std::int64_t> critical_us;
};

// Ok for a reply within the thresholds, Warning or Critical for a reply slower than
// `thresholds.warning_us` or `thresholds.critical_us`; Unknown when the run could not be made as
// asked (bad input, the probe's own failure), did not wait, or was interrupted; Critical for every
// other outcome.
NagiosState nagios_state(const RunReport& report, const ReplyThresholds& thresholds) noexcept;

// "CURVE OK - <endpoint>: <detail>", "CURVE CRITICAL - <endpoint>: <reason>: <detail>"
// ("CURVE UNKNOWN - ..." likewise; "CURVE UNKNOWN - interrupted by SIGTERM ..." for an
// interrupted run), then " | " and the performance data in seconds:
// "tcp_connect=<s>s;;;0; handshake=<s>s;;;0; reply=<s>s;<warning>;<critical>;0;", where a step
// not reached has the value "U". A "|" or line break inside the text is replaced, so that the
// line parses whatever the detail holds. The detail names the single run's options.
std::string nagios_line(const RunReport& report, const ReplyThresholds& thresholds);

// `text` with "|" replaced by "/" and line breaks by blanks, so that a plugin line parses whatever
// the text holds.
std::string plugin_text(std::string text);

// "OK", "WARNING", "CRITICAL", "UNKNOWN".
std::string_view state_word(NagiosState state);

// `us` microseconds as seconds, with as few decimals as show it exactly: "0.0053", "1", "0.5".
std::string seconds_text(std::int64_t us);

}  // namespace curve_probe
