// Fuzzes the genesis file reader: no input crashes it; a file it accepts gives targets whose
// names are unique, whose ports (client and node) are numbers from 1 to 65535, whose lines are in
// order and whose keys derive from their dest, within the transactions it counted; a file it
// refuses gives one error that names the file and a line that exists.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "keys/server_key.hpp"
#include "pool/genesis_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const std::size_t lines =
      static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n')) + 1;
  const auto pool = curve_probe::read_genesis("fuzz.json", content);
  if (!pool) {
    const curve_probe::TargetsError& error = pool.error();
    if (error.line > lines || error.message.empty()) std::abort();
    if (error.text().rfind("fuzz.json", 0) != 0) std::abort();
    return 0;
  }
  const curve_probe::GenesisPool& genesis = pool.value();
  if (genesis.targets.empty() || genesis.transactions > lines) std::abort();
  if (genesis.targets.size() + genesis.demoted.size() > genesis.transactions) std::abort();
  std::set<std::string> names;
  std::size_t previous_line = 0;
  for (const curve_probe::PoolTarget& target : genesis.targets) {
    if (target.name.empty() || target.zmq_ip.empty()) std::abort();
    const int port = std::stoi(target.zmq_port);
    if (port < 1 || port > 65535 || std::to_string(port) != target.zmq_port) std::abort();
    // A node port, where given, is as checked as the client port; its address never empty.
    if (!target.node_port.empty()) {
      const int node_port = std::stoi(target.node_port);
      if (node_port < 1 || node_port > 65535 || std::to_string(node_port) != target.node_port) {
        std::abort();
      }
    }
    if (target.stack != curve_probe::PoolStack::Client) std::abort();
    if (target.line <= previous_line || target.line > lines) std::abort();
    previous_line = target.line;
    if (!names.insert(target.name).second) std::abort();
    const auto key = curve_probe::try_derive_curve_server_key(target.dest);
    if (!key || !(key.value() == target.server_key)) std::abort();
  }
  return 0;
}
