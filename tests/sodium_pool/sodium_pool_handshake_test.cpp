// The pool under libzmq itself: CURVE handshakes on four I/O threads take their buffers from it
// and give every one back.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "answered_probes.hpp"
#include "node/local_node.hpp"
#include "sodium_pool/sodium_pool.hpp"
#include "started_node.hpp"

namespace curve_probe::sodium_pool {
namespace {

TEST(SodiumPoolUnderLibzmq, HandshakesOnFourIoThreadsTakeAndReturnSlots) {
  constexpr std::size_t PROBES = 64;
  constexpr std::size_t CLIENT_BUFFERS = 6;
  node::NodeConfig config;
  config.io_threads = 2;
  const node::LocalNode node = testing::started_node(config);
  const PoolStats before = stats();
  testing::expect_answered_probes(node, PROBES);
  const PoolStats after = stats();
  // libzmq 4.3.4 keeps six buffers for each side of a handshake; the node runs in this process too.
  EXPECT_GE(after.slots_handed_out - before.slots_handed_out, CLIENT_BUFFERS * PROBES);
  EXPECT_EQ(after.passed_on, before.passed_on) << "a CURVE buffer went past the pool";
  // Every client's buffers went back with the engine's context, wiped; the node's follow as it
  // sees each client go.
  EXPECT_GE(after.slots_released - before.slots_released, CLIENT_BUFFERS * PROBES);
}

}  // namespace
}  // namespace curve_probe::sodium_pool
