// The whole run against a local node: what each kind of reply, silence or time-out makes the probe
// print, and its exit status.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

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

// These texts are compared as whole lines, so any change in the probe's wording or punctuation
// fails the tests below.
const std::string POSSIBLE = "ZMQ CONNECTION IS POSSIBLE!!!";
const std::string GOT_REPLY = "Got reply from validator";
const std::string ANOTHER_TRY = "Make another try for checking";
// Expected wherever the first frame is not valid UTF-8; a byte of 255 can never occur in that
// encoding.
const std::string INVALID_REPLY = "Error [255, 0] was occurred";

LocalNode node_in(ReplyMode mode, std::chrono::milliseconds delay = 0ms) {
  NodeConfig config;
  config.mode = mode;
  config.delay = delay;
  return testing::started_node(config);
}

// No options beyond the node's address are given, so the 15 in the waiting line pins the default
// timeout.
TEST(Verdict, AnsweringNodeWithDefaults) {
  const LocalNode node = node_in(ReplyMode::Answer);
  const auto result = run_probe(node);
  const Lines expected =
      connected_lines(port_of(node)) + Lines{waiting_line("15"), GOT_REPLY, POSSIBLE};
  EXPECT_EQ(lines_of(result.out), expected);
  EXPECT_EQ(result.out.back(), '\n');
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
}

// Each case's node answers within its first wait (2 s is ample on loopback) or never.
TEST(Verdict, RepliesAndSilence) {
  struct Case {
    const char* name;
    ReplyMode mode;
    std::vector<std::string> args;
    // What follows the connection lines, in order. A try that fails adds its own "another try"
    // line, the last one included, so two silent tries give four lines.
    Lines after_sent;  // {} marks the negative verdict's six lines
    // When false, the loop appends the negative verdict; a positive case lists its closing line
    // itself.
    bool possible;
    bool waits = true;  // the probe waits long enough for the request to reach the node
  };
  // An invalid frame uses up a try but does not end the run: the next wait can still read a second
  // frame and succeed. Zero timeout shows the default of three tries, as three waiting lines. A
  // count of zero or below skips the waits entirely and goes straight to the negative verdict.
  const Case cases[] = {
      {"empty reply frame",
       ReplyMode::Empty,
       {"--timeout", "2"},
       {waiting_line("2"), GOT_REPLY, POSSIBLE},
       true},
      {"second frame of the reply",
       ReplyMode::TwoFramesFirstInvalid,
       {"--timeout", "2"},
       {waiting_line("2"), INVALID_REPLY, ANOTHER_TRY, waiting_line("2"), GOT_REPLY, POSSIBLE},
       true},
      {"invalid UTF-8, no second reply",
       ReplyMode::InvalidUtf8,
       {"--timeout", "2", "--tries-count", "2"},
       {waiting_line("2"), INVALID_REPLY, ANOTHER_TRY, waiting_line("2"), ANOTHER_TRY},
       false},
      {"silent node",
       ReplyMode::Silent,
       {"--timeout", "1", "--tries-count", "2"},
       {waiting_line("1"), ANOTHER_TRY, waiting_line("1"), ANOTHER_TRY},
       false},
      {"zero timeout polls without waiting",
       ReplyMode::Silent,
       {"--timeout", "0"},
       {waiting_line("0"), ANOTHER_TRY, waiting_line("0"), ANOTHER_TRY, waiting_line("0"),
        ANOTHER_TRY},
       false,
       false},
      {"negative timeout waits without limit",
       ReplyMode::Answer,
       {"--timeout", "-1"},
       {waiting_line("-1"), GOT_REPLY, POSSIBLE},
       true},
      {"no tries", ReplyMode::Answer, {"--tries-count", "0"}, {}, false, false},
      {"negative tries", ReplyMode::Answer, {"--tries-count", "-2147483648"}, {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new node for each case, so its request count starts at zero and no reply is left over from
    // the case before.
    const LocalNode node = node_in(c.mode);
    const auto result = run_probe(node, c.args);
    auto expected = connected_lines(port_of(node)) + c.after_sent;
    if (!c.possible)
      expected = expected + negative_verdict(node.dest(), "127.0.0.1", port_of(node));
    EXPECT_EQ(lines_of(result.out), expected);
    EXPECT_EQ(result.err, "");
    // A negative verdict is still a completed run with status 0; here only the printed text tells
    // the two outcomes apart.
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_FALSE(result.timed_out);
    // Without a wait the request may still be queued when the socket closes, linger 0.
    if (c.waits) {
      EXPECT_EQ(node.request_count(), 1u) << "sent exactly once";
    } else {
      EXPECT_LE(node.request_count(), 1u);
    }
  }
}

TEST(Verdict, ReplyOnTheSecondTry) {
  // The reply leaves the node 3 s after the request came in: after the first 2 s wait, well
  // before the second one ends.
  const LocalNode node = node_in(ReplyMode::Delayed, 3s);
  const auto result = run_probe(node, {"--timeout", "2"});
  const Lines expected =
      connected_lines(port_of(node)) +
      Lines{waiting_line("2"), ANOTHER_TRY, waiting_line("2"), GOT_REPLY, POSSIBLE};
  EXPECT_EQ(lines_of(result.out), expected);
  EXPECT_EQ(result.exit_status, 0);
  // Another try only waits again for the answer to the first request. Sending it anew would make
  // this count 2.
  EXPECT_EQ(node.request_count(), 1u);
}

// The address belongs to one node and the key to the other. CURVE needs the server's real public
// key, so the handshake cannot finish, and the probe sees only silence until its wait ends.
TEST(Verdict, KeyOfAnotherNodeGetsNoReply) {
  const LocalNode node = node_in(ReplyMode::Answer);
  const LocalNode other = node_in(ReplyMode::Answer);
  const std::string port = port_of(node);
  const auto result = run_probe({"--dest", other.dest(), "--zmq_ip", "127.0.0.1", "--zmq_port",
                                 port, "--timeout", "1", "--tries-count", "1"});
  const Lines expected = connected_lines(port) + Lines{waiting_line("1"), ANOTHER_TRY} +
                         negative_verdict(other.dest(), "127.0.0.1", port);
  EXPECT_EQ(lines_of(result.out), expected);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(node.request_count(), 0u) << "the handshake must fail";
}

TEST(Verdict, NothingListeningStillConnectsInTheBackground) {
  std::string dest;
  // Declared outside the block because the node is destroyed at its closing brace, while its key
  // and its port, by then without a listener, are still needed for the run.
  std::string port;
  {
    const LocalNode gone = node_in(ReplyMode::Answer);
    dest = gone.dest();
    port = port_of(gone);
  }
  // libzmq's connect returns before any TCP connection is made, so the connection lines appear as
  // usual and only the expired wait reveals that nobody answers.
  const auto result = run_probe({"--dest", dest, "--zmq_ip", "127.0.0.1", "--zmq_port", port,
                                 "--timeout", "1", "--tries-count", "1"});
  const Lines expected = connected_lines(port) + Lines{waiting_line("1"), ANOTHER_TRY} +
                         negative_verdict(dest, "127.0.0.1", port);
  EXPECT_EQ(lines_of(result.out), expected);
  EXPECT_EQ(result.exit_status, 0);
}

TEST(Verdict, TimeoutOverflowingInMillisecondsStopsAfterTheWaitingLine) {
  const LocalNode node = node_in(ReplyMode::Silent);
  // The seconds are multiplied by 1000 in a signed 64-bit range. 9223372036854776 gives
  // 9223372036854776000, just past the maximum of 9223372036854775807, and its negative falls just
  // below the minimum. So both edges are tried, as well as the largest value itself.
  for (const char* timeout : {"9223372036854775807", "9223372036854776", "-9223372036854776"}) {
    SCOPED_TRACE(timeout);
    const auto result = run_probe(node, {"--timeout", timeout});
    // The waiting line comes out before the conversion fails; no verdict follows it.
    const Lines expected = connected_lines(port_of(node)) + Lines{waiting_line(timeout)};
    EXPECT_EQ(lines_of(result.out), expected);
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_NE(result.err.find("overflow"), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace curve_probe::e2e
