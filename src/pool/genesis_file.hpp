// The pool's genesis transactions file as a pool run's targets: the validators it defines, after
// every update, named by alias, in the order of their first transaction.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "errors/result.hpp"
#include "pool/targets_file.hpp"

namespace curve_probe {

// The pool a genesis file defines.
struct GenesisPool {
  std::vector<PoolTarget> targets;   // the validators; `line` is that of the node's first entry
  std::size_t transactions = 0;      // transactions read (lines that are not blank)
  std::vector<std::string> demoted;  // aliases of nodes whose latest services drop VALIDATOR
};

// Checks `content`, one JSON transaction a line; the first fault refuses the whole file, with the
// targets file's limits and wording where they apply.
Result<GenesisPool, TargetsError> read_genesis(std::string_view file_name,
                                               std::string_view content);

// read_targets_input, then read_genesis.
Result<GenesisPool, TargetsError> load_genesis(const std::string& path);
Result<GenesisPool, TargetsError> load_genesis(const std::string& path, const ReadLimit& limit);

}  // namespace curve_probe
