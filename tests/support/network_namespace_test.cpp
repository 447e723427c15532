// A program run in a network namespace of its own reaches nothing, not even this machine's
// loopback, while the same program outside it does.
#include "network_namespace.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostile_peer.hpp"
#include "run_process.hpp"

namespace curve_probe::testing {
namespace {

TEST(NetworkNamespace, CutsTheProgramOffEvenFromLoopback) {
  if (const auto problem = network_namespace_problem()) GTEST_SKIP() << *problem;
  const SilentTcpPeer listener;
  // bash opens a TCP connection for a redirection to /dev/tcp/HOST/PORT.
  const std::vector<std::string> connect = {
      "-c", "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(listener.port())};

  const ProcessResult outside = run_process("/bin/bash", connect);
  EXPECT_EQ(outside.exit_status, 0) << outside.err;

  const Command isolated = in_own_network_namespace("/bin/bash", connect);
  const ProcessResult inside = run_process(isolated.program, isolated.args);
  EXPECT_NE(inside.exit_status, 0);
  EXPECT_NE(inside.err.find("Network is unreachable"), std::string::npos) << inside.err;
}

}  // namespace
}  // namespace curve_probe::testing
