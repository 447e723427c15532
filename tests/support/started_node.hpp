// A local node started for a test: the node, or std::runtime_error with why it could not start,
// which fails the test that asked for it.
#pragma once

#include <utility>

#include "node/local_node.hpp"
#include "required.hpp"

namespace curve_probe::testing {

inline node::LocalNode started_node(node::NodeConfig config = {}) {
  return required(node::LocalNode::start(std::move(config)));
}

}  // namespace curve_probe::testing
