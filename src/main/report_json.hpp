// The run's report as the one JSON object of "--output json".
#pragma once

#include <string>

#include "main/run_report.hpp"

namespace curve_probe {

// One line holding one object: endpoint, possible, reason, detail, server_key, tries,
// timings_ms {tcp_connect, handshake, reply} and events [{t_ms, event, value}], in that order.
// Unknown values (an endpoint before the command line was read, the key of a malformed --dest,
// a step not reached) are null.
std::string report_json(const RunReport& report);

}  // namespace curve_probe
