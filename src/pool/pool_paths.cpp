// Grouping the pool's traced paths.
#include "pool/pool_paths.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "pool/pool_results.hpp"

namespace curve_probe {

std::vector<PathGroup> group_paths(std::span<const PoolResult> results) {
  // No hop answering sorts last: as hop 0 with the order turned round below.
  std::map<std::pair<int, std::string_view>, std::vector<std::size_t>> by_hop;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const auto& path = results[i].path;
    if (!path || results[i].possible()) continue;
    by_hop[{path->last_answering_hop.value_or(0), path->last_answering_address}].push_back(i);
  }
  std::vector<PathGroup> groups;
  groups.reserve(by_hop.size());
  for (auto& [key, targets] : by_hop) {
    groups.push_back(PathGroup{key.first > 0 ? std::optional<int>(key.first) : std::nullopt,
                               key.second, std::move(targets)});
  }
  std::stable_sort(groups.begin(), groups.end(), [](const PathGroup& a, const PathGroup& b) {
    const bool a_none = !a.last_answering_hop;
    const bool b_none = !b.last_answering_hop;
    if (a_none != b_none) return b_none;
    return a.targets.size() > b.targets.size();
  });
  return groups;
}

std::vector<LimitedHop> rate_limited_hops(std::span<const PoolResult> results) {
  // Paths up to a hop, as the addresses of the hops before it: who answered at the hop on each.
  using Way = std::vector<std::string_view>;
  std::map<std::pair<int, Way>, std::set<std::string_view>> answered;
  for (const PoolResult& result : results) {
    if (!result.path) continue;
    const auto& hops = result.path->hop_addresses;
    for (std::size_t k = 0; k < hops.size(); ++k) {
      if (hops[k].empty()) continue;
      answered[{static_cast<int>(k) + 1, Way(hops.begin(), hops.begin() + static_cast<long>(k))}]
          .insert(hops[k]);
    }
  }
  std::map<std::pair<int, std::string_view>, std::vector<std::size_t>> limited;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (!results[i].path) continue;
    const auto& hops = results[i].path->hop_addresses;
    for (std::size_t k = 0; k < hops.size(); ++k) {
      if (!hops[k].empty()) continue;
      const auto found = answered.find(
          {static_cast<int>(k) + 1, Way(hops.begin(), hops.begin() + static_cast<long>(k))});
      // Silent hops before this one make every way look alike: only a way that answered so far.
      const bool known_way = std::none_of(hops.begin(), hops.begin() + static_cast<long>(k),
                                          [](std::string_view hop) { return hop.empty(); });
      if (found == answered.end() || !known_way) continue;
      for (const std::string_view address : found->second) {
        limited[{static_cast<int>(k) + 1, address}].push_back(i);
      }
    }
  }
  std::vector<LimitedHop> hops;
  hops.reserve(limited.size());
  for (auto& [key, silent] : limited) hops.push_back(LimitedHop{key.first, key.second, silent});
  return hops;
}

}  // namespace curve_probe
