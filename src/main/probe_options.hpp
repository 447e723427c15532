// The parsed command line.
#pragma once

#include <cstdint>
#include <string>

namespace curve_probe {

struct ProbeOptions {
  std::string dest;              // the node's verification key, base58
  std::string zmq_ip;            // the node's address, put into the endpoint as given
  std::string zmq_port;          // the node's port, kept as text
  std::int64_t timeout = 15;     // seconds to wait for a reply in each try
  std::int32_t tries_count = 3;  // how many times to wait
};

}  // namespace curve_probe
