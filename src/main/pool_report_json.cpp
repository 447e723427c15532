// Writing the pool's JSON.
#include "main/pool_report_json.hpp"

#include <nlohmann/json.hpp>

#include "main/report_json.hpp"

namespace curve_probe {
namespace {

using nlohmann::ordered_json;

// Turns pool results into JSON text, either as one object with all targets and a summary, or as a
// single line for one target. Both forms build a target here, so its fields are the same in each.
// Keys keep the order in which they are inserted, so "name" comes first and the probe's own fields
// follow it.
ordered_json target_json(const PoolResult& result) {
  ordered_json json = {{"name", result.target.name}};
  json.update(probe_json(result.outcome));
  return json;
}

ordered_json summary_json(const PoolSummary& summary) {
  // Made an object explicitly, since a default value would print as null when there are no reasons
  // to count.
  ordered_json by_reason = ordered_json::object();
  for (const auto& [reason, count] : summary.by_reason) {
    by_reason[std::string(reason_code(reason))] = count;
  }
  // Microseconds are divided as a double to keep the fraction: 1234567 becomes 1234.567.
  return {{"total", summary.health.total},
          {"ok", summary.ok},
          {"failed", summary.health.failed},
          {"by_reason", std::move(by_reason)},
          {"tolerated_failures", summary.health.tolerated()},
          {"consensus_reachable", summary.health.consensus_reachable()},
          {"elapsed_ms", static_cast<double>(summary.elapsed_us) / 1000.0},
          {"interrupted_by",
           summary.interrupted_by ? ordered_json(*summary.interrupted_by) : ordered_json(nullptr)}};
}

}  // namespace

std::string pool_json(std::span<const PoolResult> results, const PoolSummary& summary) {
  // An explicit array, so that a run without results gives [] and not null.
  ordered_json targets = ordered_json::array();
  for (const PoolResult& result : results) targets.push_back(target_json(result));
  return json_line({{"targets", std::move(targets)}, {"summary", summary_json(summary)}});
}

std::string pool_json_line(const PoolResult& result) { return json_line(target_json(result)); }

}  // namespace curve_probe
