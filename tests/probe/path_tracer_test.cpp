// The engine's traces of probes that made no TCP connection: a probe's end waits for its trace,
// which holds no place of the probes, and an interruption or a cancel ends it at once.
#include "probe/engine/path_tracer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "hostile_peer.hpp"
#include "node/local_node.hpp"
#include "probe/engine/probe_engine.hpp"
#include "probe/path/path_trace.hpp"
#include "recording_listener.hpp"
#include "started_node.hpp"

namespace curve_probe {
namespace {

using Clock = std::chrono::steady_clock;

// A loopback port whose full accept queue drops every SYN: a tcp_timeout whose trace hears
// nothing and would wait its whole wait.
TEST(PathTracer, AnInterruptOrACancelEndsAHeldTraceAtOnce) {
  const testing::DroppingPeer dropping;
  if (!dropping.drops()) GTEST_SKIP() << "this kernel answers connection attempts to a full queue";
  const node::LocalNode node = testing::started_node();  // only for a valid key
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel" : "interrupt");
    ProbeEngine engine(EngineOptions{4, 1});
    testing::RecordingListener ends;
    ProbeRequest request;
    request.target = {node.dest(), "127.0.0.1", std::to_string(dropping.port()), std::nullopt};
    request.settings.timeout = 1;
    request.settings.tries_count = 1;
    request.settings.diagnose = true;
    request.settings.trace_hops = 5;
    const ProbeId id = engine.add(std::move(request), ends);
    // Until the probe itself has ended and its end is held for the trace: no place taken.
    const Clock::time_point limit = Clock::now() + std::chrono::seconds(30);
    while (!ends.called(id, "end 0") && Clock::now() < limit) {
      ASSERT_TRUE(engine.step(-1, 50));
    }
    ASSERT_TRUE(ends.called(id, "end 0"));
    ASSERT_EQ(engine.open(), 0U);
    ASSERT_EQ(engine.unfinished(), 1U);
    EXPECT_TRUE(ends.outcomes.empty()) << "the end is held for the trace";
    const Clock::time_point stopped = Clock::now();
    if (cancel) {
      engine.cancel(id, "client gone");
    } else {
      engine.interrupt("SIGTERM");
    }
    EXPECT_EQ(engine.unfinished(), 0U);
    ASSERT_EQ(ends.outcomes.count(id), 1U);
    const ProbeOutcome& outcome = ends.outcomes.at(id);
    EXPECT_EQ(outcome.reason, Reason::TcpTimeout) << "the probe's own end stays as it was";
    EXPECT_TRUE(outcome.trace_asked);
    ASSERT_TRUE(outcome.path.has_value());
    EXPECT_TRUE(outcome.path->cut_short);
    EXPECT_EQ(outcome.path->destination, "127.0.0.1");
    EXPECT_LT(ends.finished_at - stopped, TRACE_ANSWER_WAIT) << "ended at once, not after its wait";
  }
}

// Left alone, the same trace ends after its wait with every hop tried and silent; a probe that
// connected reports at once, with no path.
TEST(PathTracer, ATraceEndsByItsWaitAndAConnectionIsNeverTraced) {
  const testing::DroppingPeer dropping;
  if (!dropping.drops()) GTEST_SKIP() << "this kernel answers connection attempts to a full queue";
  const node::LocalNode node = testing::started_node();
  ProbeEngine engine(EngineOptions{4, 1});
  testing::RecordingListener ends;
  for (const std::uint16_t port : {dropping.port(), node.port()}) {
    ProbeRequest request;
    request.target = {node.dest(), "127.0.0.1", std::to_string(port), std::nullopt};
    request.settings.timeout = 1;
    request.settings.tries_count = 1;
    request.settings.diagnose = true;
    request.settings.trace_hops = 3;
    engine.add(std::move(request), ends);
  }
  ASSERT_TRUE(engine.run());
  ASSERT_EQ(ends.outcomes.size(), 2U);
  const ProbeOutcome& dropped = ends.outcomes.at(0);
  ASSERT_TRUE(dropped.path.has_value());
  EXPECT_FALSE(dropped.path->cut_short);
  EXPECT_EQ(dropped.path->hops_tried, 3);
  EXPECT_EQ(dropped.path->hops.size(), 3U);
  EXPECT_EQ(dropped.path->last_answering_hop(), std::nullopt);
  const ProbeOutcome& answered = ends.outcomes.at(1);
  EXPECT_EQ(answered.reason, Reason::Ok);
  EXPECT_TRUE(answered.trace_asked);
  EXPECT_FALSE(answered.path.has_value());
}

}  // namespace
}  // namespace curve_probe
