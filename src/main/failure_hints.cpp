// The hint lines after a failed probe.
#include "main/failure_hints.hpp"

#include <string>

#include "errors/console.hpp"

namespace curve_probe {

// Prints fixed advice to standard lines one at a time, putting the address and port into the first
// and the key into the fourth, with no check of what they hold.
void print_failure_hints(std::string_view dest, std::string_view zmq_ip,
                         std::string_view zmq_port) {
  std::string line = "Looks like ZMQ connection to ";
  line.append(zmq_ip).append(":").append(zmq_port).append(" IS NOT POSSIBLE!!!");
  print_line(line);
  print_line("Don't panic.");
  print_line("Please check that address and port you provide are corrected.");
  // Assigning replaces the first hint, which has already been printed.
  line = "Secondly, please check, that validator has exactly given dest: ";
  line.append(dest);
  print_line(line);
  print_line(
      "Then, maybe you should to check firewall rules on validator's node, that can drop/reject "
      "incoming traffic");
}

}  // namespace curve_probe
