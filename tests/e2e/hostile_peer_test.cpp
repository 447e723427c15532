// The built curve-probe against peers that misbehave: silent, garbage-speaking, hanging up,
// resetting, not speaking CURVE, answering with huge or many-frame replies, or dying while the
// probe waits. Whatever the peer does, the probe ends in time with the verdict that fits.
#include "hostile_peer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_node.hpp"
#include "probe_command.hpp"
#include "started_node.hpp"

namespace curve_probe::e2e {
namespace {

using namespace std::chrono_literals;
using node::LocalNode;
using node::NodeConfig;
using node::ReplyMode;
using testing::lines_of;
using Lines = std::vector<std::string>;

// A well-formed node key whose owner is nowhere: the raw TCP peers know no CURVE at all.
const std::string SOME_DEST = "HGXhgEppkTimn6Q1sGGnps59SocYN3ZeBv89sk5Ceq96";
// Generous: the time a run may take beyond its tries times its timeout (start-up, handshake, a
// 64 MiB reply through a sanitizer build).
constexpr auto MARGIN = 15s;
constexpr auto LIMIT = 30s;  // how long a peer waits for something the probe is sure to do

// What the probe is pointed at.
struct Target {
  std::string dest;
  std::string port;
  std::shared_ptr<void> peer;  // keeps the peer alive for the run
  // Runs on a thread of its own while the probe runs; false when what it waited for never came.
  std::function<bool()> meanwhile = [] { return true; };
  // Checks, after the run, that the peer saw what the case is about.
  std::function<void()> after = [] {};
};

template <typename Peer>
Target tcp_target() {
  auto peer = std::make_shared<Peer>();
  return {SOME_DEST, std::to_string(peer->port()), peer, [] { return true; },
          [peer] { EXPECT_GE(peer->connection_count(), 1U) << "the probe never connected"; }};
}

Target node_target(NodeConfig config, std::size_t requests) {
  auto node = std::make_shared<LocalNode>(testing::started_node(std::move(config)));
  return {node->dest(), port_of(*node), node, [] { return true; },
          [node, requests] { EXPECT_EQ(node->request_count(), requests); }};
}

NodeConfig config_of(ReplyMode mode, bool curve = true) {
  NodeConfig config;
  config.mode = mode;
  config.curve = curve;
  config.delay = 1h;  // Delayed: a reply that is still due when the node goes
  return config;
}

// A node that goes away once the request is in, with its reply still due.
Target stopped_node() {
  Target target = node_target(config_of(ReplyMode::Delayed), 1);
  auto node = std::static_pointer_cast<LocalNode>(target.peer);
  target.meanwhile = [node] {
    if (!node->wait_for_requests(1, LIMIT)) return false;
    node->stop();
    return true;
  };
  return target;
}

// A node process killed with SIGKILL once it has shown the request.
Target killed_node_process() {
  auto child = std::make_shared<ChildNode>(std::vector<std::string>{"--mode", "silent"});
  Target target{child->dest(), child->port(), child};
  target.meanwhile = [child] {
    if (!child->line_starting("request from ", LIMIT)) return false;
    child->kill();
    return true;
  };
  return target;
}

TEST(HostilePeer, ProbeEndsInTimeWithTheFittingVerdict) {
  struct Case {
    const char* name;
    std::function<Target()> make;
    bool possible;  // a reply whose first frame is valid UTF-8 came
    int timeout;
    int tries;
  };
  const Case cases[] = {
      {"accepts TCP and never speaks", tcp_target<testing::SilentTcpPeer>, false, 1, 2},
      {"sends bytes that are not ZeroMQ", tcp_target<testing::GarbagePeer>, false, 1, 2},
      {"closes right after accepting", tcp_target<testing::ClosingPeer>, false, 1, 2},
      {"resets right after accepting", tcp_target<testing::ResettingPeer>, false, 1, 2},
      {"ROUTER without CURVE", [] { return node_target(config_of(ReplyMode::Answer, false), 0); },
       false, 1, 2},
      // Answered at once; the long timeout only keeps a slow machine from failing the case.
      {"64 MiB reply", [] { return node_target(config_of(ReplyMode::HugeReply), 1); }, true, 20, 2},
      {"10,000 frames at once", [] { return node_target(config_of(ReplyMode::ManyFrames), 1); },
       true, 20, 2},
      {"node stopped while the probe waits", stopped_node, false, 2, 2},
      {"node process killed while the probe waits", killed_node_process, false, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Target target = c.make();
    bool meanwhile_done = false;
    std::thread meanwhile([&] { meanwhile_done = target.meanwhile(); });
    const auto result = run_probe({"--dest", target.dest, "--zmq_ip", "127.0.0.1", "--zmq_port",
                                   target.port, "--timeout", std::to_string(c.timeout),
                                   "--tries-count", std::to_string(c.tries)});
    meanwhile.join();

    const std::string waiting = waiting_line(std::to_string(c.timeout));
    Lines expected = connected_lines(target.port);
    if (c.possible) {
      expected =
          expected + Lines{waiting, "Got reply from validator", "ZMQ CONNECTION IS POSSIBLE!!!"};
    } else {
      for (int i = 0; i < c.tries; ++i) {
        expected = expected + Lines{waiting, "Make another try for checking"};
      }
      expected = expected + negative_verdict(target.dest, "127.0.0.1", target.port);
    }
    EXPECT_EQ(lines_of(result.out), expected);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.signal, 0);
    EXPECT_FALSE(result.timed_out);
    const auto waits = std::chrono::seconds(c.timeout * c.tries);
    EXPECT_LE(result.elapsed, waits + MARGIN);
    // A peer that hangs up or dies must not cut a wait short; 100 ms allows for clock rounding.
    if (!c.possible) {
      EXPECT_GE(result.elapsed, waits - 100ms);
    }
    EXPECT_TRUE(meanwhile_done) << "the peer never saw the request";
    target.after();
  }
}

}  // namespace
}  // namespace curve_probe::e2e
