// The run up to the request: set-up errors, malformed node keys, and what reaches the wire.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "probe_command.hpp"
#include "started_node.hpp"

namespace curve_probe::e2e {
namespace {

using node::LocalNode;
using testing::lines_of;

// Each case must fail before any connection exists, so the output is compared whole: the address
// line once, then the error, with no later progress line. The out-of-range port is built from the
// node's own. For a node on 5555 it is 5555 + 65536 = 71091, whose low 16 bits are 5555 again, so
// a 16-bit truncation would find a live listener.
TEST(Setup, RefusedEndpointIsPrintedOnceThenAFatalStop) {
  const LocalNode node = testing::started_node();
  const std::string port = port_of(node);
  struct Case {
    std::string ip;
    std::string port;
  };
  const Case cases[] = {
      {"", ""},
      {"127.0.0.1", ""},
      {"127.0.0.1", "abc"},
      {"127.0.0.1", "70000"},
      {"127.0.0.1", "5555x"},
      // libzmq alone would reach the node through these.
      {"127.0.0.1", std::to_string(node.port() + 65536)},
      {"127.0.0.1", port + "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ip + ":" + c.port);
    const auto result = run_probe({"--dest", node.dest(), "--zmq_ip", c.ip, "--zmq_port", c.port,
                                   "--timeout", "1", "--tries-count", "1"});
    EXPECT_EQ(result.out,
              "Trying to connect to tcp://" + c.ip + ":" + c.port + "\nInvalid argument\n");
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_NE(result.err.find("\"Invalid argument\""), std::string::npos) << result.err;
  }
  // One node serves all the cases, so a single count at the end catches a request leaked by any of
  // them.
  EXPECT_EQ(node.request_count(), 0u);
}

TEST(Setup, MalformedDestStopsBeforeAnythingIsPrinted) {
  const LocalNode node = testing::started_node();
  const std::string too_short = "3yZe7d";               // valid base58, too few bytes
  const std::string bad_character = node.dest() + "0";  // "0" is not a base58 digit
  for (const std::string& dest : {std::string(), too_short, bad_character}) {
    SCOPED_TRACE(dest);
    const auto result =
        run_probe({"--dest", dest, "--zmq_ip", "127.0.0.1", "--zmq_port", port_of(node)});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_NE(result.err.find("Invalid structure"), std::string::npos) << result.err;
  }
  // Leaving the destination out altogether must stop as early as a malformed one. Only the silence
  // and the status are checked here, not the error text.
  const auto no_options = run_probe({"--timeout", "1"});
  EXPECT_EQ(no_options.out, "");
  EXPECT_EQ(no_options.exit_status, 101);
}

TEST(Setup, OneRequestPerRunUnderAFreshIdentity) {
  const LocalNode node = testing::started_node();
  std::set<std::string> identities;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const auto result = run_probe(node, {"--timeout", "2"});
    ASSERT_EQ(result.exit_status, 0);
    // The node outlives both runs and keeps what it received, so the list holds one request after
    // the first run and two after the second, the newest last. The size assertion also guards the
    // back() below.
    const auto requests = node.requests();
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(run + 1));
    const auto& request = requests.back();
    EXPECT_EQ(request.frames, std::vector<std::string>{REQUEST});
    EXPECT_EQ(request.frames.at(0).size(), 129u);
    // Base64 turns 32 bytes into 44 characters: ten full groups of three, then two bytes left over
    // that need one '=' of padding.
    EXPECT_EQ(request.identity.size(), 44u);
    EXPECT_EQ(request.identity.back(), '=');
    EXPECT_EQ(base64_decode(request.identity).size(), 32u) << request.identity;
    identities.insert(request.identity);
  }
  EXPECT_EQ(identities.size(), 2u) << "every run makes its own key pair";
}

}  // namespace
}  // namespace curve_probe::e2e
