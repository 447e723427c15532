// The pool ledger a local node holds, and how it answers a LEDGER_STATUS about it as a validator
// does.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/result.hpp"
#include "node/merkle_tree.hpp"

namespace curve_probe::node {

// A pool ledger: its size and root, and its transactions where they are known.
struct NodeLedger {
  std::int64_t size = 0;
  std::string root;  // base58 of the 32-byte Merkle root
  // The transactions' tree (size() == `size`), or empty for a ledger given by size and root
  // alone, whose older roots and proofs are unknown.
  MerkleTree tree;
  bool has_transactions = false;
  // Answer consistency proofs with one bit of their first hash flipped: a node whose proofs do
  // not verify.
  bool altered_proofs = false;
};

// The ledger of `transactions` (each one's bytes the leaf data), or of its first `size` of them.
NodeLedger ledger_of(std::span<const std::string> transactions,
                     std::optional<std::size_t> size = std::nullopt);

// A ledger known only by its size and root (base58 of 32 bytes, checked by the caller).
NodeLedger given_ledger(std::int64_t size, std::string root);

// Why a line of a genesis file is not a transaction.
struct GenesisLineError {
  enum class Kind {
    NotJson,           // the JSON stops at `column`
    NumberOutOfRange,  // JSON with a number beyond a double
    NotAnObject,       // JSON, but no object
  };
  std::size_t line = 0;  // from 1
  Kind kind = Kind::NotAnObject;
  std::size_t column = 0;  // for NotJson, from 1

  // "N: the line is not a JSON object (not JSON from column C)", N its line, in the words
  // curve-probe uses for its genesis files, for the caller to put after the file's name and a
  // colon.
  std::string text() const;
  bool operator==(const GenesisLineError&) const = default;
};

// The transactions of a genesis file's `text`: one JSON object a line, without the line break;
// lines that are empty or hold only blanks are skipped. The first line that is not a JSON object
// is refused.
Result<std::vector<std::string>, GenesisLineError> genesis_transactions(std::string_view text);

// Whether `text` is base58 of exactly 32 bytes, as a Merkle root must be.
bool is_root_text(std::string_view text);

// The answer of a validator holding `ledger` to the request `frames`: where the request is one
// frame of a LEDGER_STATUS for ledger 0 whose "txnSeqNo" is below the ledger's size,
//   {"op":"CONSISTENCY_PROOF","ledgerId":0,"seqNoStart":M,"seqNoEnd":N,"viewNo":null,
//    "ppSeqNo":null,"oldMerkleRoot":OLD,"newMerkleRoot":ROOT,"hashes":[...]}
// with OLD the root of the first M transactions and the hashes RFC 6962's PROOF(M, D[N]), both
// base58; OLD is null and the hashes [] where M is 0 or the transactions are not known. To any
// other request, the node's own
//   {"op":"LEDGER_STATUS","ledgerId":0,"txnSeqNo":N,"merkleRoot":ROOT,"viewNo":null,
//    "ppSeqNo":null,"protocolVersion":2}.
// The node takes part in no consensus, so it has no view or batch number to give.
std::string ledger_answer(const NodeLedger& ledger, std::span<const std::string> frames);

}  // namespace curve_probe::node
