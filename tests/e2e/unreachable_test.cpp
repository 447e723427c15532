// A network that this machine has no route to, inside a network namespace of the test's own
// (only a loopback that is down exists there, so nothing can leave the machine).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_document.hpp"
#include "network_namespace.hpp"
#include "node/local_node.hpp"
#include "probe_command.hpp"
#include "started_node.hpp"

namespace curve_probe::e2e {
namespace {

TEST(Unreachable, NoRouteIsSettledAtOnceAndNamed) {
  if (const auto problem = testing::network_namespace_problem()) GTEST_SKIP() << *problem;
  const node::LocalNode node =
      testing::started_node();  // only for a valid key; it cannot be reached from the namespace
  const testing::ProcessResult run =
      run_probe_without_network({"--dest", node.dest(), "--zmq_ip", "198.51.100.7", "--zmq_port",
                                 "9702", "--output", "json", "--fail-fast", "--timeout", "10"});
  EXPECT_EQ(run.exit_status, 1) << run.err;
  const auto report = testing::parse_json_document(run.out);
  EXPECT_EQ(report.at("reason"), "unreachable") << run.out;
  EXPECT_EQ(report.at("possible"), false);
  EXPECT_LT(run.elapsed.count(), 9000) << "settled long before the wait ran out";
}

}  // namespace
}  // namespace curve_probe::e2e
