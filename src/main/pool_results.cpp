// Counting a pool run's outcomes.
#include "main/pool_results.hpp"

#include <algorithm>
#include <map>

#include "probe/endpoint.hpp"

namespace curve_probe {

// Reduces the outcomes of a pool run to the counts, the knowledge check and the exit status that
// its reports use. Every result that is not Ok counts as failed, including interrupted ones: 5 ok,
// 1 refused and 1 interrupted give 2 failed of 7. The signal fields are left unset here, so for a
// stopped run they must be filled in before the summary is asked for its state or exit status.
PoolSummary summarize_pool(std::span<const PoolResult> results, std::int64_t elapsed_us) {
  std::map<Reason, std::size_t> counts;  // ordered as the enumeration, Ok first
  for (const PoolResult& result : results) ++counts[result.outcome.reason];
  PoolSummary summary;
  summary.by_reason.assign(counts.begin(), counts.end());
  summary.ok = counts.contains(Reason::Ok) ? counts[Reason::Ok] : 0;
  summary.health = PoolHealth{results.size(), results.size() - summary.ok};
  summary.elapsed_us = elapsed_us;
  return summary;
}

bool PoolSummary::knows_nothing() const noexcept {
  // One target that did not wait is enough, even if others answered.
  return interrupted_by || std::any_of(by_reason.begin(), by_reason.end(), [](const auto& count) {
           return count.first == Reason::NoWait;
         });
}

int pool_exit_status(const PoolSummary& summary) noexcept {
  // Comes first, so a stopped run never returns 0 or 1. SIGTERM, number 15, gives 143.
  if (summary.interrupted_by) return 128 + summary.interrupted_signal;
  return summary.health.failed == 0 ? 0 : 1;
}

std::string endpoint_of(const PoolResult& result) {
  if (result.outcome.endpoint) return *result.outcome.endpoint;
  return make_endpoint(result.target.zmq_ip, result.target.zmq_port);
}

}  // namespace curve_probe
