// What the operator is told to check after a probe that got no reply.
#pragma once

#include <string_view>

namespace curve_probe {

// Prints the five hint lines, with the node's address, port and key inserted as given.
void print_failure_hints(std::string_view dest, std::string_view zmq_ip, std::string_view zmq_port);

}  // namespace curve_probe
