// Fuzzes the reading of a node's answer as a consistency proof: whatever the bytes, a proof read
// has sizes in order and at most MOST_PROOF_HASHES hashes, and verifying it (as the pool's
// agreement does, against its own roots and against others) neither crashes nor accepts a proof
// whose hashes were cut short.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>

#include "probe/ledger/merkle_consistency.hpp"
#include "probe/ledger/proof_answer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<curve_probe::ConsistencyProof> proof = curve_probe::read_proof_answer(text);
  if (!proof) return 0;
  if (proof->old_size < 0 || proof->old_size > proof->new_size) std::abort();
  if (proof->hashes.size() > curve_probe::MOST_PROOF_HASHES) std::abort();
  const bool holds = curve_probe::verify_consistency(
      proof->old_size, proof->old_root, proof->new_size, proof->new_root, proof->hashes);
  // A proof that holds between different sizes needs every one of its hashes.
  if (holds && proof->old_size > 0 && proof->old_size < proof->new_size) {
    const std::span<const curve_probe::MerkleHash> shorter(proof->hashes.data(),
                                                           proof->hashes.size() - 1);
    if (curve_probe::verify_consistency(proof->old_size, proof->old_root, proof->new_size,
                                        proof->new_root, shorter)) {
      std::abort();
    }
  }
  return 0;
}
