// The memory a probe uses is bounded by the probe, not by its peer: a peer that greets as a CURVE
// node and then declares a 1 GiB frame (and sends 256 MiB of it, as fast as it is taken) leaves
// the built curve-probe's peak resident memory well below what it sent, in a single run and in a
// pool of four probes at once.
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
#include "hostile_peer.hpp"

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

// VmHWM of the process `pid`: its peak resident memory so far, in bytes; nothing once it is gone.
std::optional<std::uint64_t> peak_resident_bytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;  // kB
  }
  return std::nullopt;
}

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
    const std::optional<std::uint64_t> peak = peak_resident_bytes(probe.pid());
    probe.kill();
    ASSERT_TRUE(peak.has_value()) << "the probe was gone before it was measured";
    EXPECT_LT(*peak, MOST_PEAK) << "peak resident memory: " << *peak / MIB << " MiB";
    EXPECT_LT(peer.most_taken(), SENT) << "a probe took in the whole frame it was sent";
  }
}

}  // namespace
}  // namespace curve_probe::e2e
