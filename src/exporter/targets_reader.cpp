// The stand-in targets file reader.
#include "exporter/targets_reader.hpp"

#include <set>

#include "errors/quoted.hpp"
#include "exporter/host_port.hpp"
#include "keys/server_key.hpp"
#include "probe/endpoint.hpp"

namespace curve_probe {
namespace {

// Turns the text of a targets file into checked targets, or into the first fault with its line
// number. read_targets cuts the content into lines, drops comments, has fields_of split the rest,
// then checks field count, key, port and name in that order. A fault ends the reading, and the
// targets gathered so far are dropped.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (true) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string_view::npos) break;
    const std::size_t end = line.find_first_of(" \t", at);
    // For the last field `end` is npos, and substr cuts the huge count down to what is left.
    fields.push_back(line.substr(at, end - at));
    if (end == std::string_view::npos) break;
    at = end;
  }
  return fields;
}

}  // namespace

std::string TargetsError::text() const {
  if (line == 0) return file_name + ": " + message;
  return file_name + ":" + std::to_string(line) + ": " + message;
}

Result<std::vector<PoolTarget>, TargetsError> read_targets(std::string_view file_name,
                                                           std::string_view content) {
  std::vector<PoolTarget> targets;
  std::set<std::string, std::less<>> names;
  std::size_t number = 0;
  std::size_t at = 0;
  while (at < content.size()) {
    ++number;
    std::size_t end = content.find('\n', at);
    // A last line without a line break is read like the others; `at` then passes the size and ends
    // the loop.
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(at, end - at);
    at = end + 1;
    // Without a "#", find gives npos and the whole line stays. A comment takes the "\r" of a CRLF
    // ending with it; otherwise the next step removes it.
    line = line.substr(0, line.find('#'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto fields = fields_of(line);
    // Skipped lines were counted already, so fault numbers match what an editor shows.
    if (fields.empty()) continue;
    auto fault = [&](std::string message) {
      return Err{TargetsError{std::string(file_name), number, std::move(message)}};
    };
    if (fields.size() < 3 || fields.size() > 4) {
      return fault("expected DEST ADDRESS PORT [NAME], found " + std::to_string(fields.size()) +
                   " fields");
    }
    auto key = try_derive_curve_server_key(fields[0]);
    if (!key) return fault("DEST " + quoted(fields[0]) + " is not a verification key");
    if (!is_port_number(fields[2])) {
      return fault("PORT " + quoted(fields[2]) + " is not a number from 0 to 65535");
    }
    std::string name = fields.size() == 4 ? std::string(fields[3])
                                          : exporter::join_host_port(fields[1], fields[2]);
    // Default names are checked too, so a fourth field equal to another target's ADDRESS:PORT is
    // refused.
    if (!names.insert(name).second) return fault("the name " + quoted(name) + " is taken");
    targets.push_back(PoolTarget{std::move(name), std::string(fields[0]), std::string(fields[1]),
                                 std::string(fields[2]), number, key.value()});
  }
  return targets;
}

}  // namespace curve_probe
