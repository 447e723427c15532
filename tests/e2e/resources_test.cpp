// A fatal stop raised while the socket exists (a timeout too large to count in milliseconds)
// releases socket and context on its way out: the process ends at once with status 101, and in
// process every thread and descriptor that libzmq opened is gone afterwards. A run that finds no
// descriptor for its sockets stops at once on that step's failure.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "errors/fatal_stop.hpp"
#include "hostile_peer.hpp"
#include "no_files_left.hpp"
#include "probe/engine/probe_engine.hpp"
#include "probe_command.hpp"
#include "run_process.hpp"
#include "started_node.hpp"
#include "wait_until.hpp"

namespace curve_probe::e2e {
namespace {

using namespace std::chrono_literals;
using node::LocalNode;
using node::NodeConfig;
using node::ReplyMode;
using testing::lines_of;
using Lines = std::vector<std::string>;

const std::string OVERFLOWING_TIMEOUT = "9223372036854775807";
// Generous: ending takes milliseconds; a socket left open would hang the context's end for good.
constexpr auto PROMPTLY = 10s;

LocalNode silent_node() {
  NodeConfig config;
  config.mode = ReplyMode::Silent;
  return testing::started_node(config);
}

TEST(Resources, FatalStopWithTheSocketOpenEndsTheProcessPromptly) {
  const LocalNode node = silent_node();     // connected, the request taken and never answered
  const testing::SilentTcpPeer silent_tcp;  // the handshake never finishes
  std::string nobody_port;                  // nothing listens there any more
  {
    const LocalNode gone = testing::started_node();
    nobody_port = port_of(gone);
  }
  const std::string ports[] = {port_of(node), std::to_string(silent_tcp.port()), nobody_port};
  for (const std::string& port : ports) {
    SCOPED_TRACE(port);
    const auto result = run_probe({"--dest", node.dest(), "--zmq_ip", "127.0.0.1", "--zmq_port",
                                   port, "--timeout", OVERFLOWING_TIMEOUT});
    EXPECT_EQ(lines_of(result.out),
              connected_lines(port) + Lines{waiting_line(OVERFLOWING_TIMEOUT)});
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_FALSE(result.timed_out);
    EXPECT_LT(result.elapsed, PROMPTLY);
    EXPECT_NE(result.err.find("overflow"), std::string::npos) << result.err;
  }
}

std::size_t entries_in(const char* folder) {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder), ::closedir);
  if (!dir) return 0;
  std::size_t n = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (entry->d_name[0] != '.') ++n;
  }
  return n;
}

// What the process holds that libzmq makes for a context and a socket: threads and descriptors.
struct Holdings {
  std::size_t threads = 0;
  std::size_t descriptors = 0;

  static Holdings now() {
    // One descriptor is the folder being listed.
    return {entries_in("/proc/self/task"), entries_in("/proc/self/fd") - 1};
  }
  friend bool operator==(const Holdings&, const Holdings&) = default;
};

TEST(Resources, FatalStopWithTheSocketOpenReleasesSocketAndContext) {
  const LocalNode node = silent_node();
  const Holdings before = Holdings::now();
  Holdings during;
  // Looks at what the process holds once the request is at the node, right before the wait that
  // cannot be counted ends the probe; then stops the run as the front end does, with the socket
  // still open.
  struct AtFirstTry final : ProbeListener {
    const LocalNode& node;
    Holdings& during;
    AtFirstTry(const LocalNode& n, Holdings& d) : node(n), during(d) {}
    void try_started(ProbeId, std::int32_t, std::int64_t) override {
      EXPECT_TRUE(node.wait_for_requests(1, 10s));
      during = Holdings::now();
    }
    void finished(ProbeId, const ProbeOutcome& outcome) override {
      EXPECT_TRUE(outcome.fault && outcome.fault->input == ProbeInput::Timeout);
      fatal_stop("arithmetic overflow: the wait cannot be counted", StopKind::InvalidOption);
    }
  } listener(node, during);
  bool stopped = false;
  try {
    ProbeEngine engine;
    ProbeRequest request;
    request.target = {node.dest(), "127.0.0.1", port_of(node), std::nullopt};
    request.settings.timeout = std::numeric_limits<std::int64_t>::max();
    engine.add(std::move(request), listener);
    EXPECT_TRUE(engine.run());
  } catch (const FatalStop& stop) {
    stopped = true;
    EXPECT_NE(stop.message().find("overflow"), std::string::npos) << stop.message();
  }
  ASSERT_TRUE(stopped);
  EXPECT_GT(during.threads, before.threads) << "the context's threads were not seen";
  EXPECT_GT(during.descriptors, before.descriptors) << "the socket's descriptors were not seen";
  // The context's threads are joined when it ends; allow the system a moment to forget them.
  Holdings after = Holdings::now();
  testing::wait_until(
      [&] {
        after = Holdings::now();
        return after == before;
      },
      5s, 50ms);
  EXPECT_EQ(after.threads, before.threads);
  EXPECT_EQ(after.descriptors, before.descriptors);
}

// Under a lowered limit of open files, the run finds no descriptor for its sockets at one limit
// or another: nothing else in the process will free one, so it stops as on any other failure of
// that step, at once, never waiting for room that cannot come. Each limit in turn, from the
// fewest descriptors up to the first run that gets as far as its output.
TEST(Resources, NoDescriptorForTheSocketsIsTheStepsFatalStop) {
  // The program is built as this test is.
  if (testing::SANITIZERS_NEED_DESCRIPTORS) {
    GTEST_SKIP() << "the sanitizers' checks need descriptors of their own";
  }
  std::string dest;
  std::string nobody_port;  // nothing listens there any more
  {
    const LocalNode gone = testing::started_node();
    dest = gone.dest();
    nobody_port = port_of(gone);
  }
  testing::ProcessOptions options;
  options.env = {{"CURVE_PROBE_BACKTRACE", std::nullopt},
                 {"CURVE_PROBE_ERROR_BACKTRACE", std::nullopt}};
  options.time_limit = PROMPTLY;
  std::vector<std::string> stops;
  bool got_through = false;
  for (unsigned limit = 4; limit <= 64 && !got_through; ++limit) {
    SCOPED_TRACE("open files at most: " + std::to_string(limit));
    options.open_files_limit = limit;
    const auto result = testing::run_process(CURVE_PROBE_BINARY,
                                             {"--dest", dest, "--zmq_ip", "127.0.0.1", "--zmq_port",
                                              nobody_port, "--timeout", "1", "--tries-count", "1"},
                                             options);
    ASSERT_FALSE(result.timed_out) << "left waiting for a descriptor";
    // Where one of libzmq's own threads finds none, libzmq ends the process itself.
    if (result.signal == SIGABRT) continue;
    got_through = !result.out.empty();
    if (got_through) break;
    EXPECT_EQ(result.exit_status, 101) << result.err;
    const Lines err = lines_of(result.err);
    ASSERT_EQ(err.size(), 3U) << result.err;
    EXPECT_TRUE(err[1].starts_with("  raised at src/")) << err[1];
    EXPECT_EQ(err[2], "note: run with CURVE_PROBE_BACKTRACE=1 to show a call stack");
    stops.push_back(err[0]);
  }
  EXPECT_TRUE(got_through) << "no limit let the run start";
  for (const std::string& step :
       {std::string("creating the ZeroMQ socket"), std::string("attaching the socket monitor")}) {
    EXPECT_NE(std::find(stops.begin(), stops.end(),
                        "curve-probe: fatal error: " + step + " failed: Too many open files"),
              stops.end())
        << step << " never found no descriptor";
  }
}

}  // namespace
}  // namespace curve_probe::e2e
