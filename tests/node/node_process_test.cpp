// curve-probe-node as a process: the dest= and port= lines a script reads, serving, the per-request
// line, the clean end on SIGINT and SIGTERM, help and refusals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "curve_client.hpp"
#include "node/local_node.hpp"
#include "node/node_command_line.hpp"
#include "run_process.hpp"

namespace curve_probe::node {
namespace {

using namespace std::chrono_literals;
using curve_probe::testing::ChildProcess;
using testing::CurveClient;
using testing::LEDGER_STATUS_REQUEST;

const std::string BINARY = CURVE_PROBE_NODE_BINARY;
// Each wait for a line, a reply or an exit gets this limit for itself, so a test with several
// waits may take a multiple of it before it fails.
constexpr auto LIMIT = 30s;  // generous: nothing here takes more than a fraction of a second

// Reads the two lines a script waits for: the dest and the port.
struct Announced {
  std::string dest;
  // 0 means that no port was announced; the tests check for it before they connect.
  std::uint16_t port = 0;
};
// The two lines must come in this order, dest first, since each is read once and checked for its
// own prefix.
Announced read_announcement(ChildProcess& child) {
  const auto dest = child.next_line(LIMIT);
  const auto port = child.next_line(LIMIT);
  if (!dest || !dest->starts_with("dest=") || !port || !port->starts_with("port=")) {
    ADD_FAILURE() << "no dest=/port= lines: " << dest.value_or("(none)") << " / "
                  << port.value_or("(none)");
    // A fatal assertion cannot be used in a function that returns a value. The failure is recorded
    // above, and the default port 0 lets the caller's own assertion end the test.
    return {};
  }
  // Both prefixes are five characters long, so the value starts at index 5 in either line.
  return {dest->substr(5), static_cast<std::uint16_t>(std::stoi(port->substr(5)))};
}

TEST(NodeProcess, AnnouncesServesShowsEachRequestAndEndsCleanlyOnASignal) {
  // Each signal gets a process of its own, since the first one ends the node.
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    ChildProcess child(BINARY, {});
    const auto [dest, port] = read_announcement(child);
    ASSERT_NE(port, 0);
    // The client must know the server's CURVE key before it connects. Deriving it from the
    // announced dest also shows that the dest belongs to the key the node serves with: with
    // another key the handshake would fail and no reply would come.
    const auto server_key = testing::server_key_from_dest(dest);
    ASSERT_TRUE(server_key) << dest;

    // The client sets its own identity so that the text of the node's request line is known in
    // advance.
    const std::string identity = "IdentityOfThisTestClient0123456789abcdefghi=";
    CurveClient client(port, *server_key, identity);
    ASSERT_TRUE(client.send({LEDGER_STATUS_REQUEST}));
    const auto reply = client.receive(LIMIT);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, std::vector<std::string>{std::string(ANSWER_TEXT)});
    // This line is taken before the stop, so it is no longer among the output that stop_with
    // gathers into rest.
    EXPECT_EQ(child.next_line(LIMIT), "request from " + identity + ": 129 bytes");

    std::string rest;
    EXPECT_EQ(child.stop_with(signal, rest, LIMIT), 0);
    EXPECT_EQ(rest, "");
  }
}

// A node whose serving thread stops on an error says so and ends as a node that could not start
// does, rather than seem to serve on.
TEST(NodeProcess, ANodeThatStopsServingSaysSoAndEndsWithAFailure) {
  curve_probe::testing::ProcessOptions options;
  // The loader resolves zmq_poll to the preloaded replacement first. The second variable switches
  // the failure on; without it the replacement passes the call on to the real function.
  options.env = {{"LD_PRELOAD", CURVE_PROBE_POLL_FAILURE_PRELOAD},
                 {"CURVE_PROBE_TEST_POLL_FAILS", "1"}};
  // The node is expected to end by itself. One that went on serving would run into this limit,
  // which timed_out then shows.
  options.time_limit = LIMIT;
  const auto result = curve_probe::testing::run_process(BINARY, {}, options);
  EXPECT_FALSE(result.timed_out) << "it went on as if serving";
  // 1 is also the status of a node that cannot bind its address; a bad command line gives 2.
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(
      result.err,
      "curve-probe-node: the node stopped serving: zmq_poll failed: Context was terminated\n");
  const auto lines = curve_probe::testing::lines_of(result.out);
  // The serving fails after the announcement, so both lines are still expected; the count is
  // asserted because the lines are indexed next.
  ASSERT_EQ(lines.size(), 2U) << result.out;
  EXPECT_TRUE(lines[0].starts_with("dest=")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("port=")) << lines[1];
}

TEST(NodeProcess, SeedAndModeReachTheNode) {
  // sodium_init gives 0 the first time, 1 when the library is already set up and a negative number
  // on failure.
  ASSERT_GE(sodium_init(), 0);
  std::array<std::uint8_t, 32> seed{};
  seed.fill(0x5a);
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key{};
  // Ed25519 derives the key pair from the seed alone, so the test can work out the dest that the
  // node must announce for the same 32 bytes.
  crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
  std::string hex;
  // Two hex digits for each of the 32 bytes, 64 characters in all, matching the 0x5a that fills
  // the seed.
  for (int i = 0; i < 32; ++i) hex += "5a";

  ChildProcess child(BINARY, {"--seed", hex, "--mode", "two-frames"});
  const auto [dest, port] = read_announcement(child);
  ASSERT_NE(port, 0);
  EXPECT_EQ(testing::base58_decode(dest),
            std::vector<std::uint8_t>(public_key.begin(), public_key.end()));
  CurveClient client(port, testing::server_key_from_dest(dest).value_or(""), "seeded");
  ASSERT_TRUE(client.send({"x", "yz"}));
  const auto reply = client.receive(LIMIT);
  ASSERT_TRUE(reply);
  // The length 2 is given because the frame holds a zero byte, where a plain C string would end
  // after one byte.
  EXPECT_EQ(*reply,
            (std::vector<std::string>{std::string("\xff\x00", 2), std::string(ANSWER_TEXT)}));

  std::string rest;
  EXPECT_EQ(child.stop_with(SIGTERM, rest, LIMIT), 0);
  // The request line was not read earlier, so it turns up here. The bytes are summed over the
  // frames, 1 for "x" and 2 for "yz", and the frames are mentioned because there are two.
  EXPECT_EQ(rest, "request from seeded: 3 bytes in 2 frames\n");
}

TEST(NodeProcess, HelpAndRefusals) {
  struct Case {
    std::vector<std::string> args;
    int exit_status;
    std::string out;
    std::string err_part;
  };
  // Help wins over an unknown option that follows it. A fault in the command line ends with 2, and
  // a node that cannot start ends with 1.
  const Case cases[] = {
      {{"--help"}, 0, std::string(NODE_HELP_TEXT), ""},
      {{"-h", "--bogus"}, 0, std::string(NODE_HELP_TEXT), ""},
      {{"--bogus"}, 2, "", "curve-probe-node: unknown option --bogus\n"},
      {{"--mode"}, 2, "", "option --mode needs a value"},
      {{"--address", "no-such-interface"}, 1, "", "cannot bind tcp://no-such-interface:*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto result = curve_probe::testing::run_process(BINARY, c.args);
    EXPECT_EQ(result.exit_status, c.exit_status);
    EXPECT_EQ(result.out, c.out);
    // The error output is searched and not compared whole, because a refusal may say more than the
    // part given here.
    EXPECT_NE(result.err.find(c.err_part), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace curve_probe::node
