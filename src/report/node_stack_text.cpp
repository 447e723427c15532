// Wording a node stack's probe.
#include "report/node_stack_text.hpp"

namespace curve_probe {
namespace {

std::string group(std::size_t count, std::string_view words,
                  const std::vector<std::string_view>& names, bool named) {
  std::string text = std::to_string(count) + " " + std::string(words);
  if (!named || names.empty()) return text;
  std::string separator = " (";
  for (const std::string_view name : names) {
    text += separator + std::string(name);
    separator = ", ";
  }
  return text + ")";
}

}  // namespace

std::string_view admission_words(NodeAdmission admission) noexcept {
  return admission == NodeAdmission::ValidatorsOnly ? "validators only" : "open to any client";
}

std::string_view admission_sentence(NodeAdmission admission) noexcept {
  if (admission == NodeAdmission::ValidatorsOnly) {
    return "The node port proved the node's key (its WELCOME can only be made with the secret key "
           "behind the server key derived from its dest), then its authentication refused this "
           "probe's own fresh key: it is reachable and admits the pool's validators only, as a "
           "node port should.";
  }
  return "The node port completed the CURVE handshake with this probe's own fresh key, which no "
         "validator holds: it is reachable, but admits any client, not only the pool's "
         "validators; check that the node serves its node port with an allow list of the "
         "validators' keys.";
}

std::string_view node_port_verdict(std::optional<NodeAdmission> admission) noexcept {
  if (admission) return admission_sentence(*admission);
  return "The node port failed for the reason above: the other validators cannot reach it with "
         "its key proven, so the node is out of consensus whatever its client port says.";
}

std::string node_stacks_line(const NodeStacks& stacks, const PoolHealth& health) {
  std::string line =
      "node ports: " +
      group(stacks.validators_only.size(), "validators only", stacks.validators_only, false) +
      ", " +
      group(stacks.open_to_any_client.size(), "open to any client", stacks.open_to_any_client,
            true) +
      ", " + group(stacks.failing.size(), "failing", stacks.failing, true);
  const std::size_t tolerated = health.tolerated();
  line += "; tolerates " + std::to_string(tolerated) + (tolerated == 1 ? " failure" : " failures");
  if (health.consensus_reachable()) return line + "; consensus reachable";
  return line + "; consensus not reachable: " + std::to_string(health.answering()) + " of " +
         std::to_string(health.total) + " node ports reached, " +
         std::to_string(health.total - tolerated) + " needed";
}

}  // namespace curve_probe
