// Reading a node's answer as what it says of its pool ledger.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "probe/ledger/pool_ledger.hpp"

namespace curve_probe {

// The largest answer read for a ledger, in bytes: a validator's answer to the request is well
// under a kibibyte, and a longer one (up to the probe's answer bound) is not worth parsing.
inline constexpr std::size_t LEDGER_ANSWER_BYTES = std::size_t{64} << 10U;

// The pool ledger that an answer of `frames` (one message, each frame's bytes) says the node
// holds, or nothing. An answer that says one is a single frame, at most LEDGER_ANSWER_BYTES, of
// one JSON object, either
//   {"op": "CONSISTENCY_PROOF", "ledgerId": 0, "seqNoEnd": SIZE, "newMerkleRoot": ROOT, ...} or
//   {"op": "LEDGER_STATUS", "ledgerId": 0, "txnSeqNo": SIZE, "merkleRoot": ROOT, ...},
// with SIZE a whole number from 0 up to the int64 range written without a fraction or an
// exponent, ROOT a base58 text of exactly 32 bytes, and "viewNo" and "ppSeqNo" each absent, null
// (none) or such a number. A ledger other than 0 (the pool ledger asked for) is nothing: its
// size is not comparable with other nodes' pool ledgers. The proof's other members ("seqNoStart",
// "oldMerkleRoot", "hashes") and any further members are not read: the probe checks no proof.
// A member given twice counts with its last value. An answer that holds a NUL is nothing. Anything
// else is nothing, never an error: the answer is an answer all the same.
std::optional<PoolLedger> read_ledger_answer(std::span<const std::string_view> frames);

}  // namespace curve_probe
