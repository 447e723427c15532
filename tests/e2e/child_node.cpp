// Starting the child node and reading what it announces.
#include "child_node.hpp"

#include <stdexcept>
#include <utility>

namespace curve_probe::e2e {

using namespace std::chrono_literals;

ChildNode::ChildNode(const std::vector<std::string>& args)
    : process_(CURVE_PROBE_NODE_BINARY, args) {
  // Generous: the node binds and prints both lines within milliseconds.
  auto dest = process_.line_starting("dest=", 30s);
  auto port = process_.line_starting("port=", 30s);
  if (!dest || !port) {
    process_.kill();
    throw std::runtime_error("curve-probe-node did not tell its dest and port");
  }
  dest_ = std::move(*dest);
  port_ = std::move(*port);
}

}  // namespace curve_probe::e2e
