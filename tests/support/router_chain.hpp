// A chain of routers between a probe and a node, for the tests of a path trace: network
// namespaces of the test's own (each held by a process of its own, so that they go with the test
// however it ends), joined by veth pairs, the routers forwarding IPv4 and IPv6. Nothing leaves
// them.
//
//   probe (0) -- router 1 -- ... -- router N -- node (N + 1)
//
// The link from namespace k - 1 to namespace k is 198.18.k.0/24 and 2001:db8:k::/64, the side
// towards the probe .1 (::1), the other .2 (::2): hop k of a trace answers from 198.18.k.2, and
// the node is 198.18.(N+1).2. The node's namespace also holds 198.18.(N+1).3 (::3), a second node
// behind the same routers. The last router has no route beyond the node's link.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "run_process.hpp"

namespace curve_probe::testing {

class RouterChain {
 public:
  using Args = std::vector<std::string>;

  // Why the chain cannot be had here (no namespaces without root, a tool missing), or nothing
  // once it is set up with `routers` routers.
  std::optional<std::string> set_up(int routers);

  // `args` run in namespace `index` (0: the probe's, routers() + 1: the node's).
  ProcessResult run_in(int index, const Args& args) const;
  // As run_in(), the step's failure as the text of why (nothing where it went well).
  std::optional<std::string> step(int index, const Args& args) const;
  // `program` with `args` started in namespace `index`, as a child process.
  std::unique_ptr<ChildProcess> start_in(int index, const Args& args) const;

  int routers() const noexcept { return routers_; }
  int node() const noexcept { return routers_ + 1; }
  // The address hop `k` answers from; the node's (`second`: the second node's).
  static std::string hop_address(int k, bool v6 = false);
  std::string node_address(bool v6 = false, bool second = false) const;

  // The path of a tool found for set_up ("nft", "ip", "nsenter").
  const std::string& tool(const std::string& name) const;

 private:
  std::vector<std::pair<std::string, std::string>> tools_;
  std::vector<std::unique_ptr<ChildProcess>> holders_;
  int routers_ = 0;
};

}  // namespace curve_probe::testing
