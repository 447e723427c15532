// Fuzzes the targets file reader: no input crashes it; a file it accepts gives targets whose
// fields hold no blank, whose names are unique and whose keys derive from their DEST; a file it
// refuses gives one error that names the file and a line that exists.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "keys/server_key.hpp"
#include "pool/targets_file.hpp"

namespace {

bool holds_blank(std::string_view field) {
  return field.empty() || field.find_first_of(" \t\r\n#") != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const std::size_t lines =
      static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n')) + 1;
  const auto targets = curve_probe::read_targets("fuzz.txt", content);
  if (!targets) {
    const curve_probe::TargetsError& error = targets.error();
    if (error.line > lines || error.message.empty()) std::abort();
    if (error.text().rfind("fuzz.txt:", 0) != 0) std::abort();
    return 0;
  }
  if (targets.value().empty()) std::abort();
  std::set<std::string> names;
  std::size_t previous_line = 0;
  for (const curve_probe::PoolTarget& target : targets.value()) {
    if (holds_blank(target.dest) || holds_blank(target.zmq_ip) || holds_blank(target.zmq_port) ||
        holds_blank(target.name)) {
      std::abort();
    }
    if (target.line <= previous_line || target.line > lines) std::abort();
    previous_line = target.line;
    if (!names.insert(target.name).second) std::abort();
    const auto key = curve_probe::try_derive_curve_server_key(target.dest);
    if (!key || !(key.value() == target.server_key)) std::abort();
  }
  return 0;
}
