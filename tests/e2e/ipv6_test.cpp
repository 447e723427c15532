// Probing a node on the IPv6 loopback address, with and without brackets, in the plain run and
// in a reporting one.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "json_document.hpp"
#include "probe_command.hpp"

namespace curve_probe::e2e {
namespace {

using node::LocalNode;
using node::NodeConfig;
using testing::lines_of;
using testing::parse_json_document;
using Lines = std::vector<std::string>;

// Gives no node when the start fails, as on a machine without an IPv6 loopback, and the tests then
// skip instead of failing.
std::optional<LocalNode> node_on_ipv6_loopback() {
  NodeConfig config;
  config.address = "::1";
  config.ipv6 = true;
  auto started = LocalNode::start(config);
  if (!started) return std::nullopt;
  return std::move(started).value();
}

// Both spellings must lead to one endpoint with a single pair of brackets, which a ZeroMQ address
// needs to tell the colons of the IP from the one before the port.
TEST(Ipv6, LiteralAddressesGetBracketsAndReachTheNode) {
  std::optional<LocalNode> node = node_on_ipv6_loopback();
  if (!node) GTEST_SKIP() << "::1 cannot be bound on this machine";
  const std::string port = port_of(*node);
  const std::string endpoint = "tcp://[::1]:" + port;
  for (const std::string ip : {"::1", "[::1]"}) {
    SCOPED_TRACE(ip);
    const Lines common = {"--dest", node->dest(), "--zmq_ip", ip, "--zmq_port", port};
    const auto plain = run_probe(common);
    // No --timeout is given, so the waiting line shows the default of 15 seconds.
    const Lines expected = {"Trying to connect to " + endpoint,
                            "Connection should be created",
                            "Successfully sent message: " + REQUEST,
                            waiting_line("15"),
                            "Got reply from validator",
                            "ZMQ CONNECTION IS POSSIBLE!!!"};
    EXPECT_EQ(lines_of(plain.out), expected);
    EXPECT_EQ(plain.exit_status, 0);

    const auto json = run_probe(common + Lines{"--output", "json"});
    EXPECT_EQ(json.exit_status, 0);
    // Output that does not parse or lacks a key throws. Catching it here records a failure that
    // shows the output, and lets the next spelling run.
    try {
      const auto report = parse_json_document(json.out);
      EXPECT_EQ(report.at("endpoint").get<std::string>(), endpoint);
      EXPECT_EQ(report.at("reason").get<std::string>(), "ok");
    } catch (const std::exception& e) {
      ADD_FAILURE() << "no report (" << e.what() << "): " << json.out;
    }
  }
  // Two spellings, each with a plain and a JSON run, make 2 * 2 = 4 requests, one for each run.
  EXPECT_EQ(node->request_count(), 4u);
}

TEST(Ipv6, ClosedPortIsRefusedNotUnresolved) {
  std::optional<LocalNode> node = node_on_ipv6_loopback();
  if (!node) GTEST_SKIP() << "::1 cannot be bound on this machine";
  const std::string dest = node->dest();
  const std::string port = port_of(*node);
  // Stopping the node frees a port that could be bound a moment ago, so nothing should listen
  // there. The dest and port are read before this.
  node->stop();
  const auto run = run_probe({"--dest", dest, "--zmq_ip", "::1", "--zmq_port", port, "--timeout",
                              "1", "--tries-count", "1", "--output", "json"});
  EXPECT_EQ(run.exit_status, 1);
  try {
    // The address is valid and only the port is closed, so the reason must be refused and not one
    // about resolving a name.
    EXPECT_EQ(parse_json_document(run.out).at("reason").get<std::string>(), "refused");
  } catch (const std::exception& e) {
    ADD_FAILURE() << "no report (" << e.what() << "): " << run.out;
  }
}

}  // namespace
}  // namespace curve_probe::e2e
