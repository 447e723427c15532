// Counting a pool run's outcomes.
#include "main/pool_results.hpp"

#include <map>

#include "probe/endpoint.hpp"

namespace curve_probe {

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

int pool_exit_status(const PoolSummary& summary) noexcept {
  return summary.health.failed == 0 ? 0 : 1;
}

int pool_nagios_status(PoolState state) noexcept {
  switch (state) {
    case PoolState::Ok:
      return 0;
    case PoolState::Warning:
      return 1;
    case PoolState::Critical:
      return 2;
  }
  return 2;
}

std::string endpoint_of(const PoolResult& result) {
  if (result.outcome.endpoint) return *result.outcome.endpoint;
  return make_endpoint(result.target.zmq_ip, result.target.zmq_port);
}

}  // namespace curve_probe
