// Reading a node's answer to a question from a ledger size as the consistency proof it gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "probe/ledger/merkle_consistency.hpp"

namespace curve_probe {

// The most hashes a proof can hold: two for each level of a tree of up to 2^63 leaves.
inline constexpr std::size_t MOST_PROOF_HASHES = 128;

// A node's proof that its ledger of `new_size` transactions extends its own of `old_size`.
struct ConsistencyProof {
  std::int64_t old_size = 0;
  std::int64_t new_size = 0;
  MerkleHash old_root{};  // the empty tree's root where the answer gives none (old_size 0)
  MerkleHash new_root{};
  std::vector<MerkleHash> hashes;  // in the proof's order
};

// The proof that `answer` (one frame's text) gives, or nothing. A proof is one JSON object,
//   {"op": "CONSISTENCY_PROOF", "ledgerId": 0, "seqNoStart": M, "seqNoEnd": N,
//    "oldMerkleRoot": OLD, "newMerkleRoot": NEW, "hashes": [H, ...], ...}
// with M <= N whole numbers in the int64 range, OLD, NEW and each H base58 of exactly 32 bytes
// (OLD may be null where M is 0) and at most MOST_PROOF_HASHES hashes; further members are not
// read. Whether the proof holds is verify_consistency's to say. A text with a NUL is none: JSON
// has no place for one, and a parser that stops there would read the text before it as the whole.
std::optional<ConsistencyProof> read_proof_answer(std::string_view answer);

}  // namespace curve_probe
