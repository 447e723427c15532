// The words of a traced path: its hops as a trace shows them, one sentence of what it means, its
// JSON, and the pool's paths side by side.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pool/pool_results.hpp"
#include "probe/path/traced_path.hpp"

namespace curve_probe {

// " 3  198.18.3.2  0.215 ms", " 4  *", " 3  198.18.3.2  0.215 ms !N" (an unreachable's kind, as
// traceroutes mark it), " 5  198.18.4.2  0.301 ms  (the node)".
std::string hop_line(const TracedPath& path, const TraceHop& hop);

// "Path to 198.18.4.2 port 9702, 30 hops at most:", the hops up to the first silent one after
// the last answer (the silent rest in one line), and "Path: " + path_meaning().
std::vector<std::string> path_lines(const TracedPath& path);

// What the path means, e.g. "the SYN gets as far as hop 3 (198.18.3.2) and nothing answers from
// further on: a firewall drops it there, past it or on the node"; where a hop is silent while
// hops past it answer, a second sentence says that router does not answer (it is no firewall).
std::string path_meaning(const TracedPath& path);

// {"reached", "last_answering_hop", "last_answering_address", "hops": [{"ttl", "address",
// "rtt_ms", "answer", "icmp": {"type", "code"}}]}, null for nothing.
nlohmann::ordered_json path_json(const std::optional<TracedPath>& path);

// summary.paths: [{"last_answering_hop", "last_answering_address", "targets": [names]}].
nlohmann::ordered_json pool_paths_json(std::span<const PoolResult> results);

}  // namespace curve_probe
