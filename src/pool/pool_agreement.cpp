// Counting the ledgers the answering nodes report.
#include "pool/pool_agreement.hpp"

#include <map>
#include <string_view>
#include <tuple>
#include <utility>

namespace curve_probe {

std::optional<PoolAgreement> pool_agreement(std::span<const PoolResult> results) {
  // Few distinct ledgers however large the pool: most nodes report the same one.
  std::map<std::pair<std::int64_t, std::string_view>, std::size_t> counts;
  std::size_t answering = 0;
  for (const PoolResult& result : results) {
    if (!result.possible() || result.stack != PoolStack::Client) continue;
    ++answering;
    if (result.ledger) ++counts[{result.ledger->size, result.ledger->root}];
  }
  if (counts.empty()) return std::nullopt;
  auto majority = counts.begin();
  for (auto it = std::next(counts.begin()); it != counts.end(); ++it) {
    // Ordered by size, then root: a later entry of as many nodes wins only by a larger size.
    const bool more = it->second > majority->second;
    const bool as_many_larger =
        it->second == majority->second && it->first.first > majority->first.first;
    if (more || as_many_larger) majority = it;
  }
  const auto [size, root] = majority->first;
  PoolAgreement agreement;
  agreement.size = size;
  agreement.root = std::string(root);
  agreement.agreeing = majority->second;
  agreement.answering = answering;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const PoolResult& result = results[i];
    if (!result.possible() || result.stack != PoolStack::Client) continue;
    if (!result.ledger) {
      agreement.unread.push_back(i);
    } else if (result.ledger->size < size) {
      agreement.behind.push_back(i);
    } else if (result.ledger->size > size) {
      agreement.ahead.push_back(i);
    } else if (result.ledger->root != root) {
      agreement.diverged.push_back(i);
    }
  }
  return agreement;
}

}  // namespace curve_probe
