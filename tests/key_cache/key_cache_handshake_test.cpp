// The cache under libzmq itself: CURVE handshakes on several I/O threads, each pair's shared key
// computed once.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "answered_probes.hpp"
#include "key_cache/shared_key_cache.hpp"
#include "node/local_node.hpp"
#include "started_node.hpp"

namespace curve_probe::key_cache {
namespace {

TEST(SharedKeyCacheUnderLibzmq, EachHandshakeComputesThreeKeysOnEachSide) {
  constexpr std::size_t PROBES = 64;
  node::NodeConfig config;
  config.io_threads = 2;
  const node::LocalNode node = testing::started_node(config);
  const CacheStats before = process_stats();
  testing::expect_answered_probes(node, PROBES);
  const CacheStats after = process_stats();
  // libzmq 4.3.4 on each side: five shared keys a handshake, two of them a second use of a pair.
  // The client: HELLO and WELCOME, the session key and INITIATE; the node, in this process too:
  // HELLO and WELCOME, INITIATE and the session key.
  constexpr std::size_t SIDES = 2;
  EXPECT_EQ(after.reused - before.reused, SIDES * 2 * PROBES);
  EXPECT_EQ(after.computed - before.computed, SIDES * 3 * PROBES);
}

}  // namespace
}  // namespace curve_probe::key_cache
