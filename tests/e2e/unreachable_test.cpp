// A network that this machine has no route to, inside a network namespace of the test's own
// (only a loopback that is down exists there, so nothing can leave the machine).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "node/local_node.hpp"
#include "run_process.hpp"

namespace curve_probe::e2e {
namespace {

// True when `unshare -n` can make a namespace here (it needs root, or user namespaces).
bool can_unshare_network() {
  static const bool can =
      testing::run_process("/usr/bin/unshare", {"/usr/bin/unshare", "-n", "/bin/true"})
          .exit_status == 0;
  return can;
}

TEST(Unreachable, NoRouteIsSettledAtOnceAndNamed) {
  if (!can_unshare_network()) GTEST_SKIP() << "unshare -n is not available (not root?)";
  const node::LocalNode node;  // only for a valid key; it cannot be reached from the namespace
  const testing::ProcessResult run = testing::run_process(
      "/usr/bin/unshare",
      {"/usr/bin/unshare", "-n", CURVE_PROBE_BINARY, "--dest", node.dest(), "--zmq_ip",
       "198.51.100.7", "--zmq_port", "9702", "--output", "json", "--fail-fast", "--timeout", "10"});
  EXPECT_EQ(run.exit_status, 1) << run.err;
  const auto report = nlohmann::json::parse(run.out);
  EXPECT_EQ(report.at("reason"), "unreachable") << run.out;
  EXPECT_EQ(report.at("possible"), false);
  EXPECT_LT(run.elapsed.count(), 9000) << "settled long before the wait ran out";
}

}  // namespace
}  // namespace curve_probe::e2e
