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

// A node transaction that does not end as a validator, and why.
struct NotCounted {
  std::string name;  // the node's alias, or its dest where it has none (empty where neither)
  std::size_t line = 0;
  // "demoted" (the line that dropped VALIDATOR), "services without VALIDATOR" (the latest
  // services), "misspelled services: \"Services\"" (the line of the look-alike), "no services"
  // (the node's first line), "type 0 as a number, not the text \"0\"" (that transaction's line).
  std::string why;

  bool operator==(const NotCounted&) const = default;
};

// The pool a genesis file defines.
struct GenesisPool {
  std::vector<PoolTarget> targets;      // the validators; `line` is that of the node's first entry
  std::size_t transactions = 0;         // transactions read (lines that are not blank)
  std::vector<std::string> demoted;     // aliases of nodes whose latest services drop VALIDATOR
  std::vector<NotCounted> not_counted;  // every node that is not a validator, by line
};

// Checks `content`, one JSON transaction a line; the first fault refuses the whole file, with the
// targets file's limits and wording where they apply.
//
// Blank lines are skipped, a carriage return before the line break and a byte-order mark at the
// start ignored. A line is today's layout, {"txn": {"type", "data": {"dest", "data": {FIELDS}}},
// ...}, or the older one, {"type", "dest", "data": {FIELDS}, ...}. Only node transactions (type
// "0") are read; the others are counted and skipped. A node is its dest; each of its later
// transactions replaces the fields it carries (alias, client_ip, client_port, node_ip, node_port,
// services; an absent or null one stays as it was). A target is a node whose latest services hold
// "VALIDATOR", named by its alias, probed at client_ip and client_port (as a decimal text), its
// node stack at node_ip and node_port where it has them (empty otherwise); a node that held
// "VALIDATOR" once and no longer does is `demoted` (by alias, or by dest if it has none). Every
// node that does not end as a validator is `not_counted`, with why, and so is a transaction whose
// type is the number 0 rather than the text "0": a typed-out mistake that would otherwise drop a
// node without a word (it is not read as a node: what the pool's own nodes make of it is not ours
// to guess).
//
// Refused, with the line at fault: a line that is not UTF-8 or holds a control or format
// character (as in a targets file), one that is not a JSON object or nests deeper than 32 levels;
// a node transaction without dest, with a dest that is not a string or not a verification key
// (worded as a targets file's DEST), or with data that is not an object; an alias, client_ip or
// node_ip that is not a string, is empty or holds a control or format character once decoded; a
// client_ip or node_ip that is neither an IP address nor a host name (is_host_name: no blank, no
// scheme, no port); a client_port or node_port that is not an integer from 1 to 65535 or a text
// of its decimal digits alone (genesis files are seen to write ports either way; " 9702" or
// "+9702" is neither, and refused rather than read as some port); services that are not a list;
// a validator that after all its updates lacks alias, client_ip or client_port (at its first
// line); a validator whose alias an earlier one has. Refused as a whole: no validator.
Result<GenesisPool, TargetsError> read_genesis(std::string_view file_name,
                                               std::string_view content);
// As above, looking at `stop_fd` every few hundred lines (-1: never): once it polls readable, the
// reading gives up with "reading it was cut short by a stop", so that a stop signal need not
// wait for the whole of a large file.
Result<GenesisPool, TargetsError> read_genesis(std::string_view file_name, std::string_view content,
                                               int stop_fd);

// read_targets_input, then read_genesis (looking at `limit`'s stop_fd).
Result<GenesisPool, TargetsError> load_genesis(const std::string& path);
Result<GenesisPool, TargetsError> load_genesis(const std::string& path, const ReadLimit& limit);

}  // namespace curve_probe
