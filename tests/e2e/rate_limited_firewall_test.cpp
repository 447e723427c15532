// A node behind a firewall that rejects with ICMP errors, which its host rate-limits as Linux does
// by default: two network namespaces of the test's own joined by a veth pair, the probe in one,
// an nftables reject rule in the other. Nothing leaves the two namespaces, which go with the
// processes that hold them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "json_document.hpp"
#include "network_namespace.hpp"
#include "node/local_node.hpp"
#include "run_process.hpp"
#include "started_node.hpp"

namespace curve_probe::e2e {
namespace {

using Args = std::vector<std::string>;

// Loopback-range addresses on the veth pair: the probe's side and the firewall's.
constexpr const char* NEAR_ADDRESS = "127.77.0.1";
constexpr const char* FAR_ADDRESS = "127.77.0.2";
constexpr const char* PORT = "9702";

// A process that holds a network namespace of its own from the moment it says "ready"; nothing
// where it did not say so.
std::unique_ptr<testing::ChildProcess> namespace_holder(const std::string& unshare) {
  auto holder = std::make_unique<testing::ChildProcess>(
      unshare, Args{"-n", "--", "/bin/sh", "-c", "echo ready; exec sleep 600"});
  if (holder->next_line(std::chrono::seconds(30)) != "ready") return nullptr;
  return holder;
}

// `name` on PATH, or in the system folders that a PATH without them leaves out ("/usr/sbin/ip").
std::optional<std::string> tool_path(const char* name) {
  if (auto path = testing::program_on_path(name)) return path;
  for (const char* folder : {"/usr/sbin/", "/sbin/"}) {
    std::string path = std::string(folder) + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return std::nullopt;
}

// The two namespaces, set up: the probe's side routes FAR_ADDRESS over the veth pair (127/8 off
// the loopback needs route_localnet), and the far side rejects TCP to PORT with ICMP
// net-unreachable, the kernel's ICMP rate limit left as it is.
class RejectingFirewall {
 public:
  // Why the pair cannot be had here, or nothing once it is set up.
  std::optional<std::string> set_up() {
    if (auto problem = testing::network_namespace_problem()) return problem;
    for (const char* program : {"unshare", "nsenter", "ip", "nft"}) {
      auto path = tool_path(program);
      if (!path)
        return std::string("no ") + program + " on PATH (packages util-linux, iproute2, nftables)";
      paths_.push_back(*path);
    }
    near_ = namespace_holder(paths_[0]);
    far_ = namespace_holder(paths_[0]);
    if (!near_ || !far_) return "a process with a network namespace of its own did not start";
    const std::string far_pid = std::to_string(far_->pid());
    const std::string ip = paths_[2];
    const std::string nft = paths_[3];
    const auto localnet = [](const char* device) {
      return Args{"/bin/sh", "-c",
                  std::string("echo 1 > /proc/sys/net/ipv4/conf/") + device + "/route_localnet"};
    };
    const struct {
      bool far;
      Args command;
    } steps[] = {
        {false, {ip, "link", "add", "v0", "type", "veth", "peer", "name", "v1", "netns", far_pid}},
        {false, localnet("all")},
        {false, localnet("v0")},
        {true, localnet("all")},
        {true, localnet("v1")},
        {false, {ip, "addr", "add", std::string(NEAR_ADDRESS) + "/24", "dev", "v0"}},
        {true, {ip, "addr", "add", std::string(FAR_ADDRESS) + "/24", "dev", "v1"}},
        {false, {ip, "link", "set", "v0", "up"}},
        {true, {ip, "link", "set", "v1", "up"}},
        {true, {nft, "add", "table", "ip", "firewall"}},
        {true,
         {nft, "add", "chain", "ip", "firewall", "input",
          "{ type filter hook input priority 0; policy accept; }"}},
        {true,
         {nft, "add", "rule", "ip", "firewall", "input", "tcp", "dport", PORT, "reject", "with",
          "icmp", "type", "net-unreachable"}},
    };
    for (const auto& step : steps) {
      const testing::ProcessResult done = in_namespace(step.far ? *far_ : *near_, step.command);
      if (done.exit_status != 0) {
        std::string line;
        for (const std::string& arg : step.command) line += " " + arg;
        return "the setup step`" + line + "` failed: " + done.err.substr(0, done.err.find('\n'));
      }
    }
    return std::nullopt;
  }

  // `args` run on the probe's side.
  testing::ProcessResult on_near_side(const Args& args) const { return in_namespace(*near_, args); }

 private:
  testing::ProcessResult in_namespace(const testing::ChildProcess& holder, const Args& args) const {
    Args command = {"-t", std::to_string(holder.pid()), "-n", "--"};
    command.insert(command.end(), args.begin(), args.end());
    testing::ProcessOptions options;
    options.time_limit = std::chrono::seconds(60);
    return testing::run_process(paths_[1], command, options);
  }

  std::vector<std::string> paths_;  // unshare, nsenter, ip, nft
  std::unique_ptr<testing::ChildProcess> near_;
  std::unique_ptr<testing::ChildProcess> far_;
};

// The host rate-limits its ICMP errors (after a burst of six, one a second to the probe's
// address), so later probes see libzmq's attempts turned away while their own look at the port
// may hear nothing: never a silent drop.
TEST(RateLimitedFirewall, RepeatedProbesAreNeverATimeout) {
  RejectingFirewall firewall;
  if (auto problem = firewall.set_up()) GTEST_SKIP() << *problem;
  const node::LocalNode node = testing::started_node();  // only for a valid key
  // Enough probes in a row to spend the burst several times over; each is bounded by its waits.
  constexpr int PROBES = 8;
  for (int i = 0; i < PROBES; ++i) {
    SCOPED_TRACE("probe " + std::to_string(i + 1));
    const testing::ProcessResult run = firewall.on_near_side(
        {CURVE_PROBE_BINARY, "--dest", node.dest(), "--zmq_ip", FAR_ADDRESS, "--zmq_port", PORT,
         "--output", "json", "--fail-fast", "--timeout", "5", "--tries-count", "1"});
    ASSERT_EQ(run.exit_status, 1) << run.err;
    const auto report = testing::parse_json_document(run.out);
    const std::string reason = report.at("reason");
    EXPECT_TRUE(reason == "unreachable" || reason == "rejected") << run.out;
  }
}

}  // namespace
}  // namespace curve_probe::e2e
