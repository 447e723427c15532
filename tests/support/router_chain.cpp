// Setting up the chain of namespaces with iproute2 through nsenter.
#include "router_chain.hpp"

#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <tuple>

#include "network_namespace.hpp"

namespace curve_probe::testing {
namespace {

// `name` on PATH, or in the system folders that a PATH without them leaves out.
std::optional<std::string> tool_path(const std::string& name) {
  if (auto path = program_on_path(name)) return path;
  for (const char* folder : {"/usr/sbin/", "/sbin/"}) {
    std::string path = std::string(folder) + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return std::nullopt;
}

// Builds a shell command and does not run it: the redirection needs a shell, and that shell must
// run inside the namespace, because /proc/sys/net shows the settings of the reader's own
// namespace.
std::string sysctl_write(const std::string& key, const std::string& value) {
  return "echo " + value + " > /proc/sys/" + key;
}

}  // namespace

// Knows only the tools set_up() has recorded, so run_in(), step() and start_in() throw
// std::logic_error before that. The reference leads into `tools_`.
const std::string& RouterChain::tool(const std::string& name) const {
  for (const auto& [known, path] : tools_) {
    if (known == name) return path;
  }
  throw std::logic_error("no tool " + name);
}

std::string RouterChain::hop_address(int k, bool v6) {
  return v6 ? "2001:db8:" + std::to_string(k) + "::2" : "198.18." + std::to_string(k) + ".2";
}

std::string RouterChain::node_address(bool v6, bool second) const {
  const std::string link = std::to_string(routers_ + 1);
  if (v6) return "2001:db8:" + link + (second ? "::3" : "::2");
  return "198.18." + link + (second ? ".3" : ".2");
}

ProcessResult RouterChain::run_in(int index, const Args& args) const {
  // The holder's pid names the namespace to join, and -n joins the network one alone, so files and
  // process ids stay those of the test. The "--" keeps options in `args` from being read by
  // nsenter. at() throws for an index without a holder.
  Args command = {"-t", std::to_string(holders_.at(static_cast<std::size_t>(index))->pid()), "-n",
                  "--"};
  command.insert(command.end(), args.begin(), args.end());
  ProcessOptions options;
  options.time_limit = std::chrono::seconds(60);
  return run_process(tool("nsenter"), command, options);
}

std::optional<std::string> RouterChain::step(int index, const Args& args) const {
  const ProcessResult done = run_in(index, args);
  if (done.exit_status == 0) return std::nullopt;
  std::string line;
  for (const std::string& arg : args) line += " " + arg;
  // Only the first line of the error output is kept; without a line break find gives npos and
  // substr takes it all.
  return "the setup step`" + line + "` in namespace " + std::to_string(index) +
         " failed: " + done.err.substr(0, done.err.find('\n'));
}

// Enters the namespace as run_in() does but returns without waiting for the program to end; the
// caller owns the process.
std::unique_ptr<ChildProcess> RouterChain::start_in(int index, const Args& args) const {
  Args command = {"-t", std::to_string(holders_.at(static_cast<std::size_t>(index))->pid()), "-n",
                  "--"};
  command.insert(command.end(), args.begin(), args.end());
  return std::make_unique<ChildProcess>(tool("nsenter"), command, true);
}

std::optional<std::string> RouterChain::set_up(int routers) {
  // Both this check and the tool search come before any process is started, as every later step
  // needs them.
  if (auto problem = network_namespace_problem()) return problem;
  for (const char* name : {"unshare", "nsenter", "ip", "nft"}) {
    auto path = tool_path(name);
    if (!path) {
      return std::string("no ") + name + " on PATH (packages util-linux, iproute2, nftables)";
    }
    tools_.emplace_back(name, *path);
  }
  routers_ = routers;
  // Two namespaces more than routers: 2 routers give 0 to 3, with the probe at 0 and the node at
  // 3.
  for (int i = 0; i <= routers + 1; ++i) {
    // exec keeps the process id through to sleep, so pid() goes on naming the process that holds
    // the namespace.
    auto holder = std::make_unique<ChildProcess>(
        tool("unshare"), Args{"-n", "--", "/bin/sh", "-c", "echo ready; exec sleep 600"});
    // The shell prints this only once unshare has made the namespace. Without the wait, nsenter
    // could join the test's own namespace through a pid that has not moved yet.
    if (holder->next_line(std::chrono::seconds(30)) != "ready") {
      return "a process with a network namespace of its own did not start";
    }
    holders_.push_back(std::move(holder));
  }
  const std::string& ip = tool("ip");
  for (int i = 0; i <= routers + 1; ++i) {
    // Only the routers forward; the probe and the node are end points.
    const std::string forwards = i >= 1 && i <= routers ? "1" : "0";
    if (auto failed = step(i, {ip, "link", "set", "lo", "up"})) return failed;
    if (auto failed = step(i, {"/bin/sh", "-c",
                               sysctl_write("net/ipv4/ip_forward", forwards) + " && " +
                                   sysctl_write("net/ipv6/conf/all/forwarding", forwards)})) {
      return failed;
    }
  }
  for (int k = 1; k <= routers + 1; ++k) {
    // The link into namespace k: "u<k>" on the probe's side, "d<k>" on the node's.
    const std::string up = "u" + std::to_string(k);
    const std::string down = "d" + std::to_string(k);
    // Giving the peer's pid places the far end of the pair directly in namespace k, so it never
    // has to be moved there.
    const std::string peer_pid = std::to_string(holders_[static_cast<std::size_t>(k)]->pid());
    if (auto failed = step(k - 1, {ip, "link", "add", up, "type", "veth", "peer", "name", down,
                                   "netns", peer_pid})) {
      return failed;
    }
    const std::string v4 = "198.18." + std::to_string(k) + ".";
    const std::string v6 = "2001:db8:" + std::to_string(k) + "::";
    for (const auto& [index, device, host] :
         {std::tuple{k - 1, up, std::string("1")}, std::tuple{k, down, std::string("2")}}) {
      for (const Args& args :
           {Args{ip, "addr", "add", v4 + host + "/24", "dev", device},
            Args{ip, "-6", "addr", "add", v6 + host + "/64", "dev", device, "nodad"},
            Args{ip, "link", "set", device, "up"}}) {
        if (auto failed = step(index, args)) return failed;
      }
    }
  }
  const std::string last = std::to_string(routers + 1);
  for (const Args& args :
       {Args{ip, "addr", "add", "198.18." + last + ".3/24", "dev", "d" + last},
        Args{ip, "-6", "addr", "add", "2001:db8:" + last + "::3/64", "dev", "d" + last, "nodad"}}) {
    if (auto failed = step(routers + 1, args)) return failed;
  }
  // Towards the node: every namespace but the last router's sends on; back: each router and the
  // node send the links behind them back.
  for (int i = 0; i <= routers + 1; ++i) {
    // Routes come after all links are up, because a gateway must be reachable when its route is
    // added.
    std::vector<Args> routes;
    const std::string next = std::to_string(i + 1);
    if (i < routers) {
      routes.push_back({ip, "route", "add", "default", "via", "198.18." + next + ".2"});
      routes.push_back({ip, "-6", "route", "add", "default", "via", "2001:db8:" + next + "::2"});
    }
    // Link i is attached directly, so only those before it need a route: namespace 3 reaches links
    // 1 and 2 through 198.18.3.1. Without these, answers would not find their way back to the
    // probe.
    for (int behind = 1; behind < i; ++behind) {
      const std::string link = std::to_string(behind);
      const std::string here = std::to_string(i);
      routes.push_back(
          {ip, "route", "add", "198.18." + link + ".0/24", "via", "198.18." + here + ".1"});
      routes.push_back({ip, "-6", "route", "add", "2001:db8:" + link + "::/64", "via",
                        "2001:db8:" + here + "::1"});
    }
    for (const Args& args : routes) {
      if (auto failed = step(i, args)) return failed;
    }
  }
  return std::nullopt;
}

}  // namespace curve_probe::testing
