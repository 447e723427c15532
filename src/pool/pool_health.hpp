// The health of a pool of nodes that agree by Byzantine fault-tolerant consensus: n nodes
// tolerate f = floor((n - 1) / 3) faulty ones, and consensus needs n - f of them answering.
#pragma once

#include <cstddef>
#include <optional>

namespace curve_probe {

// floor((total - 1) / 3), and 0 for an empty pool.
std::size_t tolerated_failures(std::size_t total) noexcept;

struct PoolHealth {
  std::size_t total = 0;
  std::size_t failed = 0;

  std::size_t answering() const noexcept { return total - failed; }
  std::size_t tolerated() const noexcept { return tolerated_failures(total); }
  // At least n - f nodes answer.
  bool consensus_reachable() const noexcept { return failed <= tolerated(); }
};

// The monitoring state of the pool.
enum class PoolState { Ok, Warning, Critical };

// Ok when no node failed; Warning when at least one and at most `max_failed` did (the tolerated
// failures when it is not given); Critical when more did.
PoolState pool_state(const PoolHealth& health,
                     std::optional<std::size_t> max_failed = std::nullopt) noexcept;

}  // namespace curve_probe
