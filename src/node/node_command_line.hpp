// The curve-probe-node command line: its options, their values and the help text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "errors/result.hpp"
#include "node/local_node.hpp"

namespace curve_probe::node {

// What the command line asks for: the help text, the version line, or a node to run with
// `config`.
// What --write-genesis asks for.
struct WriteGenesis {
  int count = 0;
  std::string dir;
  std::optional<std::uint16_t> base_port;
};

// How a pool node serves its node stack (node_ip:node_port), for faking each way it can fail.
enum class NodePortMode {
  ValidatorsOnly,  // its own key, an allow list of the pool's validators' keys, as a validator
  Open,            // its own key, admitting any client
  Off,             // not served: nothing listens there
  WrongKey,        // another key than its dest's, as a node that serves the wrong key
};

struct NodeCommandLine {
  bool help = false;
  bool version = false;
  NodeConfig config;
  // The pool ledger to hold, which the caller loads into `config.ledger`: the transactions of the
  // genesis file `genesis` (its first `ledger_size` with both), or `ledger_size` and
  // `ledger_root` alone (a root checked as base58 of 32 bytes).
  std::optional<std::string> genesis;
  std::optional<std::int64_t> ledger_size;
  std::optional<std::string> ledger_root;
  // Send consistency proofs that do not verify (NodeLedger::altered_proofs).
  bool bad_proof = false;
  // Make a local pool and exit (no other option but --base-port goes with it).
  std::optional<WriteGenesis> write_genesis;
  // Run node `pool_node` of the pool in the folder `pool` (local_pool.hpp): the caller takes its
  // address, port, seed and genesis file from there.
  std::optional<std::string> pool;
  std::optional<int> pool_node;
  NodePortMode node_port = NodePortMode::ValidatorsOnly;  // with `pool` only
};

// Whether `mode` answers a request (and so can answer with a pool ledger).
bool mode_answers(ReplyMode mode) noexcept;

// Why a command line cannot be used: the first problem its reading met.
struct NodeUsageError {
  enum class Kind {
    UnknownOption,  // `option` is none of ours
    MissingValue,   // `option` ends the line without its value (--write-genesis: without its two)
    EmptyValue,     // `option`'s value is empty
    BadValue,       // `option`'s `value` is not one it takes
    UnknownName,    // `option`'s `value` names no mode or node port
    Combination,    // the options given together break `rule`
  };
  // How the options go together.
  enum class Rule {
    WriteGenesisAlone,          // --write-genesis with --base-port alone
    BasePortNeedsWriteGenesis,  // --base-port only with --write-genesis
    PoolAndNodeTogether,        // --pool and --node both or neither
    NodePortNeedsPool,          // --node-port only with --pool
    PoolGivesItsOwn,            // --pool gives the address, port, seed and genesis file
    LedgerRootWithoutGenesis,   // --ledger-root not with --genesis
    LedgerSizeAndRoot,          // --ledger-size and --ledger-root together, or size with genesis
    BadProofNeedsTransactions,  // --bad-proof only with --genesis or --pool
    LedgerNeedsAnsweringMode,   // a pool ledger only in a mode that answers
  };
  Kind kind = Kind::UnknownOption;
  std::string option;
  std::string value;
  Rule rule = Rule::WriteGenesisAlone;  // for Combination

  // The sentence curve-probe-node says before "Try curve-probe-node --help.", as "bad port in
  // --port 65536 (0-65535 or *)". A seed's value is never shown.
  std::string text() const;
};

// Reads `args` (without the program name) from left to right; each option's value is the next
// argument (--write-genesis takes the next two). Gives the command line, or the first problem
// met; "-h"/"--help" and "--version" end the reading as soon as they are met.
Result<NodeCommandLine, NodeUsageError> parse_node_command_line(
    std::span<const std::string_view> args);

// The delay of "--mode delayed" when no --delay-ms is given.
inline constexpr std::chrono::milliseconds DEFAULT_DELAY{1000};

extern const std::string_view NODE_HELP_TEXT;

}  // namespace curve_probe::node
