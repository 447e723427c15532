// The run's report as the one line of "--output nagios", after the Monitoring Plugins
// conventions: a status word, a text, and performance data after " | ".
#pragma once

#include <string>

#include "main/run_report.hpp"

namespace curve_probe {

// The plugin states, which are also the exit statuses.
enum class NagiosState { Ok = 0, Critical = 2, Unknown = 3 };

// Ok for a reply; Unknown when the run could not be made as asked (bad input, or the probe's
// own failure); Critical for every other outcome.
NagiosState nagios_state(const RunReport& report) noexcept;

// "CURVE OK - <detail>" or "CURVE CRITICAL - <reason>: <detail>" ("CURVE UNKNOWN - ..."
// likewise), then " | tcp_connect=<ms>ms handshake=<ms>ms reply=<ms>ms", where a step not
// reached has the value "U" (undetermined) and no unit. A "|" or line break inside the text is
// replaced, so that the line parses whatever the detail holds.
std::string nagios_line(const RunReport& report);

}  // namespace curve_probe
