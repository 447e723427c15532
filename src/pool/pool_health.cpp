// The fault-tolerance arithmetic of the pool.
#include "pool/pool_health.hpp"

namespace curve_probe {

// Turns a pool's node counts into a failure limit and a state, the limit serving when the caller
// gives none.
std::size_t tolerated_failures(std::size_t total) noexcept {
  // Unsigned 0 - 1 would wrap to a huge limit, hence the zero case.
  return total == 0 ? 0 : (total - 1) / 3;
}

PoolState pool_state(const PoolHealth& health, std::optional<std::size_t> max_failed) noexcept {
  if (health.failed == 0) return PoolState::Ok;
  // Of 7 nodes, 2 failed warn and 3 are critical; a given limit of 0 makes one failure critical.
  return health.failed <= max_failed.value_or(health.tolerated()) ? PoolState::Warning
                                                                  : PoolState::Critical;
}

}  // namespace curve_probe
