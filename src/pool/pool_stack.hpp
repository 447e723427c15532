// The two CurveZMQ endpoints of a validator: the client stack, which serves clients, and the node
// stack, which takes the other validators; and what a probe of a node stack proves.
#pragma once

#include <optional>
#include <string_view>

#include "probe/engine/probe_request.hpp"

namespace curve_probe {

enum class PoolStack { Client, Node };

// "client" or "node".
std::string_view stack_name(PoolStack stack) noexcept;
// The stack named "client" or "node"; nothing for any other text.
std::optional<PoolStack> stack_named(std::string_view name) noexcept;

// Whom a node stack admits, as a probe with a fresh key of its own finds it.
enum class NodeAdmission {
  // The node's authentication refused the probe's key (a ZAP status) after the node had sent its
  // WELCOME, which only the secret key behind the derived server key can make: reachable, its key
  // proven, open to the pool's validators only. The healthy answer of a node stack.
  ValidatorsOnly,
  // The handshake with the probe's unknown key succeeded: reachable, but it admits any client.
  OpenToAnyClient,
};

// "validators_only" or "open_to_any_client".
std::string_view admission_code(NodeAdmission admission) noexcept;

// What a node-stack probe that ended in `reason` after `timings` proves; nothing when the stack
// failed (unreachable, another key, no CURVE, ...). Any probe that got past the handshake is
// open, whether its request was answered or not: the handshake is what a node stack's allow
// list would have refused.
std::optional<NodeAdmission> node_admission(Reason reason, const StepTimings& timings) noexcept;

}  // namespace curve_probe
