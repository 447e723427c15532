// The curve-probe-node command line: its options, their values and the help text.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "node/local_node.hpp"

namespace curve_probe::node {

// What the command line asks for: the help text, the version line, or a node to run with
// `config`.
struct NodeCommandLine {
  bool help = false;
  bool version = false;
  NodeConfig config;
};

// Reads `args` (without the program name) from left to right; each option's value is the next
// argument. Gives the first problem met as a text, or the command line; "-h"/"--help" and
// "--version" end the reading as soon as they are met.
std::variant<NodeCommandLine, std::string> parse_node_command_line(
    std::span<const std::string_view> args);

// The delay of "--mode delayed" when no --delay-ms is given.
inline constexpr std::chrono::milliseconds DEFAULT_DELAY{1000};

extern const std::string_view NODE_HELP_TEXT;

}  // namespace curve_probe::node
