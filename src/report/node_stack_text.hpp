// The words of a validator's node stack: what its probe proves, for the table, --explain and the
// summary.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pool/pool_results.hpp"
#include "pool/pool_stack.hpp"

namespace curve_probe {

// "validators only" or "open to any client": a node stack's result in the table.
std::string_view admission_words(NodeAdmission admission) noexcept;

// What the answer proves, as --explain follows the row with it.
std::string_view admission_sentence(NodeAdmission admission) noexcept;

// admission_sentence, or for a node stack that failed (none) what that means for its node.
std::string_view node_port_verdict(std::optional<NodeAdmission> admission) noexcept;

// "node ports: 3 validators only, 1 open to any client (Node2), 1 failing (Node4); tolerates 1
// failure; consensus reachable" ("consensus not reachable: 2 of 4 node ports reached, 3 needed"
// where more failed than the pool tolerates); a group is named only where it holds a node that is
// not as it should be.
std::string node_stacks_line(const NodeStacks& stacks, const PoolHealth& health);

}  // namespace curve_probe
