// What a validator's answer says of its pool ledger: how many transactions it holds and the root
// of their Merkle tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace curve_probe {

// Read from one answer; a probe whose answer says nothing of the kind has none.
struct PoolLedger {
  std::string message;    // the answer's "op": "CONSISTENCY_PROOF" or "LEDGER_STATUS"
  std::int64_t id = 0;    // its "ledgerId"
  std::int64_t size = 0;  // transactions in the node's ledger ("seqNoEnd" or "txnSeqNo")
  std::string root;       // the Merkle root, base58 of 32 bytes ("newMerkleRoot" or "merkleRoot")
  std::optional<std::int64_t> view_no;    // null or absent: none
  std::optional<std::int64_t> pp_seq_no;  // null or absent: none

  bool operator==(const PoolLedger&) const = default;
};

}  // namespace curve_probe
