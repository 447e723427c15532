// The pool's fault tolerance and its monitoring state.
#include "pool/pool_health.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace curve_probe {
namespace {

// The rule is (total - 1) / 3 rounded down: 6 nodes tolerate 5 / 3 = 1, and 7 tolerate 2. A total
// of 0 has to give 0, where an unsigned 0 - 1 would wrap round to a huge number.
TEST(PoolHealth, ToleratesAThirdLessOne) {
  constexpr struct {
    std::size_t total;
    std::size_t tolerated;
  } cases[] = {{0, 0}, {1, 0}, {3, 0}, {4, 1}, {6, 1}, {7, 2}, {10, 3}, {25, 8}, {100, 33}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    EXPECT_EQ(tolerated_failures(c.total), c.tolerated);
  }
}

TEST(PoolHealth, StateFollowsTheFailuresAndTheThreshold) {
  // Holds no value, which makes the pool's own tolerance the threshold: with 7 nodes that is 2, so
  // 2 failures are a Warning and 3 are Critical.
  constexpr std::optional<std::size_t> TOLERATED;
  constexpr struct {
    std::size_t total;
    std::size_t failed;
    std::optional<std::size_t> max_failed;
    PoolState state;
    // Follows the pool's own tolerance whatever the threshold says. With 3 of 7 failed and a
    // maximum of 3, the state is a mere Warning while consensus is already out of reach.
    bool consensus;
  } cases[] = {
      {7, 0, TOLERATED, PoolState::Ok, true},        {7, 1, TOLERATED, PoolState::Warning, true},
      {7, 2, TOLERATED, PoolState::Warning, true},   {7, 3, TOLERATED, PoolState::Critical, false},
      {7, 7, TOLERATED, PoolState::Critical, false}, {1, 1, TOLERATED, PoolState::Critical, false},
      {4, 1, TOLERATED, PoolState::Warning, true},   {7, 0, 0, PoolState::Ok, true},
      {7, 1, 0, PoolState::Critical, true},  // the threshold is the monitor's, not consensus
      {7, 3, 3, PoolState::Warning, false},          {7, 4, 3, PoolState::Critical, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.failed << " of " << c.total << " failed, max "
                                      << (c.max_failed ? std::to_string(*c.max_failed) : "-"));
    const PoolHealth health{c.total, c.failed};
    EXPECT_EQ(pool_state(health, c.max_failed), c.state);
    EXPECT_EQ(health.consensus_reachable(), c.consensus);
    EXPECT_EQ(health.answering(), c.total - c.failed);
  }
}

}  // namespace
}  // namespace curve_probe
