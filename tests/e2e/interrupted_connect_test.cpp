// A signal that lands while libzmq connects the reader of a socket monitor fails that connect
// with EINTR. A preloaded zmq_connect fails such connects now and then, or every time: a run
// still ends, promptly, with the report of its format, and never waits for ever on libzmq's
// monitor lock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "node/local_node.hpp"
#include "run_process.hpp"
#include "started_node.hpp"

namespace curve_probe::e2e {
namespace {

using namespace std::chrono_literals;

struct Case {
  const char* what;
  const char* every;  // fail every Nth inproc connect
  const char* times;  // at most this many
  bool pool;
  int exit_status;
  const char* output_has;
};

TEST(InterruptedConnect, ARunWhoseMonitorConnectIsInterruptedEndsWithItsReport) {
  const node::LocalNode node = testing::started_node();
  const std::string port = std::to_string(node.port());
  std::string folder = ::testing::TempDir() + "interrupted-connect-XXXXXX";
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const std::string targets = folder + "/targets.txt";
  {
    std::ofstream file(targets);
    for (int i = 0; i < 40; ++i) file << node.dest() << " 127.0.0.1 " << port << " t" << i << '\n';
  }
  const std::vector<std::string> single = {"--dest",     node.dest(), "--zmq_ip", "127.0.0.1",
                                           "--zmq_port", port,        "--output", "json"};
  const std::vector<std::string> pool = {"--targets", targets,         "--timeout",
                                         "5",         "--tries-count", "1"};
  constexpr Case CASES[] = {
      {"pool, every third connect interrupted", "3", "1000", true, 0, "40 targets: 40 ok"},
      {"single json, the connect interrupted once", "1", "1", false, 0, "\"reason\":\"ok\""},
      // Each probe then fails alone, as the internal error it is; a single run stops.
      {"pool, every connect interrupted", "1", "1000000", true, 1,
       "40 targets: 0 ok, 40 internal_error"},
      {"single json, every connect interrupted", "1", "1000000", false, 101,
       "attaching the socket monitor failed: Interrupted system call"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.what);
    testing::ProcessOptions options;
    options.env = {{"LD_PRELOAD", CURVE_PROBE_EINTR_PRELOAD},
                   {"CURVE_PROBE_TEST_EINTR_EVERY", c.every},
                   {"CURVE_PROBE_TEST_EINTR_TIMES", c.times}};
    options.time_limit = 30s;
    const auto result = testing::run_process(CURVE_PROBE_BINARY, c.pool ? pool : single, options);
    EXPECT_FALSE(result.timed_out) << "the run hung";
    EXPECT_EQ(result.exit_status, c.exit_status) << result.out << result.err;
    EXPECT_NE(result.out.find(c.output_has), std::string::npos) << result.out;
  }
  std::remove(targets.c_str());
  ::rmdir(folder.c_str());
}

}  // namespace
}  // namespace curve_probe::e2e
