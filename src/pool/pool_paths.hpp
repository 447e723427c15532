// The traced paths of a pool run's failing targets side by side: which targets stop at the same
// hop (a provider's or a data centre's firewall, not each node's own), and which hops answer for
// some targets and not for others on the same way (a router that limits its ICMP answers).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace curve_probe {

struct PoolResult;

// What a pool report keeps of a target's traced path: the texts are views into the PoolResults
// that holds it.
struct PathMark {
  std::optional<int> last_answering_hop;
  std::string_view last_answering_address;  // empty where none answered
  bool reached = false;
  // Each hop's answering address from hop 1, empty where the hop was silent.
  std::vector<std::string_view> hop_addresses;
};

// The failing targets whose paths end at the same last answering hop and address (nothing: no
// hop answered), by their indices in file order.
struct PathGroup {
  std::optional<int> last_answering_hop;
  std::string_view last_answering_address;
  std::vector<std::size_t> targets;
};

// The groups of every traced target: the largest first, then by hop, then by address; the
// targets of no answering hop last.
std::vector<PathGroup> group_paths(std::span<const PoolResult> results);

// A hop that was silent for some targets while the same router answered for another target whose
// path was the same up to it: the router limits its ICMP answers; the silence is no firewall.
struct LimitedHop {
  int hop = 0;
  std::string_view address;         // what answered for the other target
  std::vector<std::size_t> silent;  // the targets it did not answer, in file order
};

// Every such hop, by hop and address.
std::vector<LimitedHop> rate_limited_hops(std::span<const PoolResult> results);

}  // namespace curve_probe
