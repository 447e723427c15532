// The run's report as the one JSON object of "--output json".
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "probe/engine/probe_request.hpp"
#include "report/input_names.hpp"
#include "report/run_report.hpp"

namespace curve_probe {

// One probe's object: endpoint, possible, reason, detail, server_key, tries, timings_ms
// {tcp_connect, handshake, reply}, events [{t_ms, event, value}] and greeting {version,
// mechanism, as_server} (the node's ZeroMQ greeting where a look at the wire read one) and ledger
// (ledger_json), in that order. Unknown values (an endpoint before the command line was read, the
// server key of a malformed verification key, a step not reached) are null; times are milliseconds.
// The detail names the inputs as `names` does. What the node's answer said of its pool ledger:
// {message, id, size, root, view_no, pp_seq_no}, view_no and pp_seq_no null where the answer gave
// none; null where the answer said none.
nlohmann::ordered_json ledger_json(const std::optional<PoolLedger>& ledger);

nlohmann::ordered_json probe_json(const ProbeOutcome& outcome, const InputNames& names);

// `value` on one line; any byte of a text that is not part of valid UTF-8 is replaced by U+FFFD,
// so that whatever a text holds the output stays one valid JSON document.
std::string json_line(const nlohmann::ordered_json& value);

// The single run's object on one line, naming its options.
std::string report_json(const RunReport& report);

}  // namespace curve_probe
