// A stand-in for the targets file reader of src/pool, with its interface, until that reader is
// merged; then this pair goes and the exporter includes src/pool's instead.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "errors/result.hpp"
#include "keys/public_key.hpp"

namespace curve_probe {

// One target of the file.
struct PoolTarget {
  std::string name;  // the fourth field, or ADDRESS:PORT (an IPv6 address in brackets)
  std::string dest;
  std::string zmq_ip;
  std::string zmq_port;
  std::size_t line = 0;  // from 1
  curve25519::PublicKey server_key;
};

struct TargetsError {
  std::string file_name;
  std::size_t line = 0;  // from 1; 0 for the file as a whole
  std::string message;

  // "FILE:LINE: MESSAGE", or "FILE: MESSAGE".
  std::string text() const;
};

// One target a line, "DEST ADDRESS PORT [NAME]", fields apart by spaces or tabs; "#" starts a
// comment to the end of the line; blank lines are skipped. DEST must be a verification key,
// PORT a number from 0 to 65535; names are unique. The first fault met is the error.
Result<std::vector<PoolTarget>, TargetsError> read_targets(std::string_view file_name,
                                                           std::string_view content);

}  // namespace curve_probe
