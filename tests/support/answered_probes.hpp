// Probes at once of a node of this process, each expected to be answered: CURVE handshakes under
// libzmq itself, for the tests of what the layers beneath it count.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>

#include "node/local_node.hpp"
#include "probe/engine/probe_engine.hpp"
#include "probe/engine/reason.hpp"
#include "recording_listener.hpp"

namespace curve_probe::testing {

// `count` probes of `node`, all open at once on four I/O threads, run to their ends; each must
// end answered. The engine and its context are gone on return, and with them the client sockets.
inline void expect_answered_probes(const node::LocalNode& node, std::size_t count) {
  ProbeEngine engine(EngineOptions{count, 4});
  RecordingListener outcomes;
  for (std::size_t i = 0; i < count; ++i) {
    ProbeRequest request;
    request.target = {node.dest(), "127.0.0.1", std::to_string(node.port()), std::nullopt};
    request.settings.timeout = 30;
    request.settings.tries_count = 1;
    engine.add(std::move(request), outcomes);
  }
  ASSERT_TRUE(engine.run());
  ASSERT_EQ(outcomes.outcomes.size(), count);
  for (const auto& [id, outcome] : outcomes.outcomes) {
    SCOPED_TRACE(id);
    EXPECT_EQ(outcome.reason, Reason::Ok);
  }
}

}  // namespace curve_probe::testing
