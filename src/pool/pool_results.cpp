// Keeping and counting a pool run's outcomes.
#include "pool/pool_results.hpp"

#include <algorithm>
#include <map>

#include "probe/endpoint.hpp"

namespace curve_probe {

PoolResults::PoolResults(std::span<const PoolTarget> targets, bool keep_details)
    : keep_details_(keep_details) {
  results_.reserve(targets.size());
  for (const PoolTarget& target : targets) {
    PoolResult& result = results_.emplace_back();
    result.name = texts_.keep(target.name);
    result.endpoint = texts_.keep(make_endpoint(target.zmq_ip, target.zmq_port));
  }
}

void PoolResults::record(std::size_t index, const ProbeOutcome& outcome, std::string_view json) {
  PoolResult& result = results_.at(index);
  // The probe builds its endpoint as the target's: kept again only where it is another.
  if (outcome.endpoint && *outcome.endpoint != result.endpoint) {
    result.endpoint = texts_.keep(*outcome.endpoint);
  }
  result.reason = outcome.reason;
  result.timings = outcome.timings;
  if (keep_details_ && !outcome.possible()) {
    result.detail_context = texts_.keep(outcome.detail_context);
    result.empty_input = outcome.empty_input;
    if (outcome.reason == Reason::HandshakeRejected && outcome.server_key) {
      result.server_key = texts_.keep(*outcome.server_key);
    }
  }
  result.json = texts_.keep(json);
  result.ledger.reset();
  if (outcome.possible() && outcome.ledger) {
    result.ledger = LedgerMark{outcome.ledger->size, keep_root(outcome.ledger->root)};
  }
}

std::string_view PoolResults::keep_root(std::string_view root) {
  const auto known = roots_.find(root);
  if (known != roots_.end()) return *known;
  return *roots_.insert(texts_.keep(root)).first;
}

PoolSummary summarize_pool(std::span<const PoolResult> results, std::int64_t elapsed_us) {
  std::map<Reason, std::size_t> counts;  // ordered as the enumeration, Ok first
  for (const PoolResult& result : results) ++counts[result.reason];
  PoolSummary summary;
  summary.by_reason.assign(counts.begin(), counts.end());
  summary.ok = counts.contains(Reason::Ok) ? counts[Reason::Ok] : 0;
  summary.health = PoolHealth{results.size(), results.size() - summary.ok};
  summary.elapsed_us = elapsed_us;
  return summary;
}

bool PoolSummary::knows_nothing() const noexcept {
  return interrupted_by || std::any_of(by_reason.begin(), by_reason.end(), [](const auto& count) {
           return count.first == Reason::NoWait;
         });
}

int pool_exit_status(const PoolSummary& summary) noexcept {
  if (summary.interrupted_by) return 128 + summary.interrupted_signal;
  return summary.health.failed == 0 ? 0 : 1;
}

}  // namespace curve_probe
