// The cache under libzmq itself: CURVE handshakes on several I/O threads, each pair's shared key
// computed once.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "key_cache/shared_key_cache.hpp"
#include "node/local_node.hpp"
#include "probe/engine/probe_engine.hpp"
#include "probe/engine/reason.hpp"
#include "recording_listener.hpp"

namespace curve_probe::key_cache {
namespace {

TEST(SharedKeyCacheUnderLibzmq, EachHandshakeComputesThreeKeysOnEachSide) {
  constexpr std::size_t PROBES = 64;
  node::NodeConfig config;
  config.io_threads = 2;
  const node::LocalNode node(config);
  const CacheStats before = process_stats();
  {
    ProbeEngine engine(EngineOptions{PROBES, 4});
    testing::RecordingListener outcomes;
    for (std::size_t i = 0; i < PROBES; ++i) {
      ProbeRequest request;
      request.target = {node.dest(), "127.0.0.1", std::to_string(node.port()), std::nullopt};
      request.settings.timeout = 30;
      request.settings.tries_count = 1;
      engine.add(std::move(request), outcomes);
    }
    ASSERT_TRUE(engine.run());
    ASSERT_EQ(outcomes.outcomes.size(), PROBES);
    for (const auto& [id, outcome] : outcomes.outcomes) {
      SCOPED_TRACE(id);
      EXPECT_EQ(outcome.reason, Reason::Ok);
    }
  }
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
