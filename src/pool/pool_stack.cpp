// Naming the stacks, and reading a node stack's probe.
#include "pool/pool_stack.hpp"

namespace curve_probe {

// Total over the enum: a value other than Node reads "client". stack_named must keep accepting
// exactly the two words returned here for the pair to round-trip.
std::string_view stack_name(PoolStack stack) noexcept {
  return stack == PoolStack::Node ? "node" : "client";
}

std::optional<PoolStack> stack_named(std::string_view name) noexcept {
  if (name == "client") return PoolStack::Client;
  if (name == "node") return PoolStack::Node;
  return std::nullopt;
}

std::string_view admission_code(NodeAdmission admission) noexcept {
  return admission == NodeAdmission::ValidatorsOnly ? "validators_only" : "open_to_any_client";
}

std::optional<NodeAdmission> node_admission(Reason reason, const StepTimings& timings) noexcept {
  // Checked before the handshake time, so a refused key gives ValidatorsOnly even if handshake_us
  // is set.
  if (reason == Reason::AuthRejected) return NodeAdmission::ValidatorsOnly;
  // With handshake_us set, a reason other than Ok still gives OpenToAnyClient.
  if (reason == Reason::Ok || timings.handshake_us) return NodeAdmission::OpenToAnyClient;
  return std::nullopt;
}

}  // namespace curve_probe
