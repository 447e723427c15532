// The memory a probe uses is bounded by the probe, not by its peer: a peer that greets as a CURVE
// node and then declares a 1 GiB frame (and sends 256 MiB of it, as fast as it is taken) leaves
// the built curve-probe's peak resident memory well below what it sent, in a single run and in a
// pool of four probes at once. A node that answers with a message of many large frames, which
// libzmq holds whole until its last frame, is stopped at the bound of what a probe takes in all.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "flooding_node.hpp"
#include "hostile_peer.hpp"
#include "json_document.hpp"
#include "run_process.hpp"

namespace curve_probe::e2e {
namespace {

using namespace std::chrono_literals;

// A well-formed node key whose owner is nowhere: the peer knows no CURVE beyond its greeting.
const std::string SOME_DEST = "HGXhgEppkTimn6Q1sGGnps59SocYN3ZeBv89sk5Ceq96";
constexpr std::uint64_t MIB = std::uint64_t{1} << 20U;
constexpr std::uint64_t DECLARED = 1024 * MIB;
constexpr std::uint64_t SENT = 256 * MIB;
// What the probe's process may reach: its own needs (a sanitizer build's included), far below
// what the peer sent on each connection.
constexpr std::uint64_t MOST_PEAK = 128 * MIB;
constexpr auto LIMIT = 60s;  // how long the peer may take to be done with every probe

TEST(MemoryBound, APeerThatDeclaresAHugeFrameDoesNotDecideTheProbesMemory) {
  struct Case {
    const char* name;
    std::size_t probes;  // 1: a single run; more: a pool of as many targets
  };
  constexpr Case CASES[] = {{"single run", 1}, {"pool of four", 4}};
  std::string folder = ::testing::TempDir() + "memory-bound-XXXXXX";
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    const testing::HugeFramePeer peer(DECLARED, SENT);
    const std::string port = std::to_string(peer.port());
    // Waits far longer than the peer takes: the probe is still there to be measured.
    std::vector<std::string> args = {"--timeout", "60", "--tries-count", "1"};
    if (c.probes == 1) {
      args.insert(args.end(), {"--dest", SOME_DEST, "--zmq_ip", "127.0.0.1", "--zmq_port", port});
    } else {
      const std::string targets = folder + "/targets";
      std::ofstream file(targets);
      for (std::size_t i = 0; i < c.probes; ++i) {
        file << SOME_DEST << " 127.0.0.1 " << port << " node" << i << '\n';
      }
      args.insert(args.end(), {"--targets", targets});
    }
    testing::ChildProcess probe(CURVE_PROBE_BINARY, args);
    // Each probe's own connection is done with once the probe dropped it or took all it was sent.
    ASSERT_TRUE(peer.wait_for_ended(c.probes, LIMIT));
    const std::optional<std::uint64_t> peak = testing::memory_figure(probe.pid(), "VmHWM");
    probe.kill();
    ASSERT_TRUE(peak.has_value()) << "the probe was gone before it was measured";
    EXPECT_LT(*peak, MOST_PEAK) << "peak resident memory: " << *peak / MIB << " MiB";
    EXPECT_LT(peer.most_taken(), SENT) << "a probe took in the whole frame it was sent";
  }
}

TEST(MemoryBound, ANodeThatAnswersWithManyLargeFramesIsStoppedAtTheBoundOfTheWholeAnswer) {
  // 400 frames of 1 MB in one message: each under the bound of a frame, 400 MB in all.
  const testing::FloodingNode node(1'000'000, 400);
  const std::string port = std::to_string(node.port());
  std::string folder = ::testing::TempDir() + "memory-bound-XXXXXX";
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const std::string targets = folder + "/targets";
  {
    std::ofstream file(targets);
    for (int i = 0; i < 5; ++i)
      file << node.dest() << " 127.0.0.1 " << port << " node" << i << '\n';
  }
  const std::vector<std::string> single = {"--dest",        node.dest(), "--zmq_ip",  "127.0.0.1",
                                           "--zmq_port",    port,        "--timeout", "30",
                                           "--tries-count", "1"};
  struct Case {
    const char* name;
    std::vector<std::string> extra;  // after the single run's options, or a pool's
    bool pool;
    std::uint64_t most_peak;
  };
  const Case cases[] = {
      {"single run, text", {}, false, 160 * MIB},
      {"single run, json", {"--output", "json"}, false, 160 * MIB},
      {"pool of five, json",
       {"--targets", targets, "--timeout", "30", "--tries-count", "1", "--output", "json"},
       true,
       64 * MIB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string figure = folder + "/peak";
    std::vector<std::string> args = {figure, CURVE_PROBE_BINARY};
    if (!c.pool) args.insert(args.end(), single.begin(), single.end());
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    testing::ProcessOptions options;
    options.env = {{"ASAN_OPTIONS", testing::asan_options_for_memory_figures()}};
    const testing::ProcessResult run = testing::run_process(PEAK_MEMORY_BINARY, args, options);
    ASSERT_FALSE(run.timed_out);
    std::uint64_t peak_kib = 0;
    ASSERT_TRUE(std::ifstream(figure) >> peak_kib) << run.err;
    EXPECT_LT(peak_kib * 1024, c.most_peak)
        << "peak resident memory: " << peak_kib / 1024 << " MiB";
    if (c.extra.empty()) {
      // The plain run's lines, as for a node whose answer never came.
      EXPECT_NE(run.out.find("Make another try for checking\nError: Cannot connect to remote "
                             "server\n"),
                std::string::npos)
          << run.out;
      continue;
    }
    const auto report = testing::parse_json_document(run.out);
    const auto& probes = c.pool ? report.at("targets") : nlohmann::ordered_json::array({report});
    ASSERT_EQ(probes.size(), c.pool ? 5U : 1U);
    for (const auto& probe : probes) {
      EXPECT_EQ(probe.at("reason"), "bad_reply");
      const std::string bound = c.pool ? "1 MiB" : "64 MiB";
      EXPECT_NE(probe.at("detail").get<std::string>().find("more than the " + bound + " in all"),
                std::string::npos)
          << probe.at("detail");
    }
  }
}

}  // namespace
}  // namespace curve_probe::e2e
