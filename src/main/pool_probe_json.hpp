// One probe's outcome as the JSON object of a single run, for the pool reports.
// Stand-in until the single run's own builder of this object is merged: replace the two files
// with that function and delete them.
#pragma once

#include <nlohmann/json.hpp>

#include "probe/probe_request.hpp"

namespace curve_probe {

// {"endpoint", "possible", "reason", "detail", "server_key", "tries",
//  "timings_ms": {"tcp_connect", "handshake", "reply"}, "events": [{"t_ms", "event", "value"}]};
// times in milliseconds, null where not known.
nlohmann::ordered_json probe_json(const ProbeOutcome& outcome);

}  // namespace curve_probe
