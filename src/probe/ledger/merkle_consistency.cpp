// RFC 6962 consistency proofs verified over SHA-256.
#include "probe/ledger/merkle_consistency.hpp"

#include <sodium.h>

namespace curve_probe {
namespace {

// Rebuilds both roots from one run over the proof: fr climbs to the old root, sr to the new one,
// and both must match. The 0x01 prefix is RFC 6962's mark for an interior node, which keeps it
// distinct from a leaf.
constexpr unsigned char NODE_PREFIX = 0x01;

MerkleHash node_hash(const MerkleHash& left, const MerkleHash& right) {
  MerkleHash hash{};
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, &NODE_PREFIX, 1);
  crypto_hash_sha256_update(&state, left.data(), left.size());
  crypto_hash_sha256_update(&state, right.data(), right.size());
  crypto_hash_sha256_final(&state, hash.data());
  return hash;
}

bool is_power_of_two(std::uint64_t n) { return n != 0 && (n & (n - 1)) == 0; }

}  // namespace

MerkleHash empty_tree_root() {
  MerkleHash hash{};
  crypto_hash_sha256(hash.data(), nullptr, 0);
  return hash;
}

bool verify_consistency(std::int64_t old_size, const MerkleHash& old_root, std::int64_t new_size,
                        const MerkleHash& new_root, std::span<const MerkleHash> proof) {
  if (old_size < 0 || old_size > new_size) return false;
  if (old_size == 0) return proof.empty() && old_root == empty_tree_root();
  if (old_size == new_size) return proof.empty() && old_root == new_root;
  if (proof.empty()) return false;

  // The old tree is a whole subtree of the new one when its size is a power of two: its root is
  // then the proof's implicit first hash.
  auto fn = static_cast<std::uint64_t>(old_size - 1);
  auto sn = static_cast<std::uint64_t>(new_size - 1);
  std::size_t next = 0;
  MerkleHash fr{};
  if (is_power_of_two(static_cast<std::uint64_t>(old_size))) {
    fr = old_root;
  } else {
    fr = proof[next++];
  }
  MerkleHash sr = fr;
  // Levels where the old tree's last node is a right child already lie inside the starting hash.
  // From 4 to 7 leaves, fn and sn go from 3 and 6 to 0 and 1, so one hash remains.
  while ((fn & 1U) != 0) {
    fn >>= 1U;
    sn >>= 1U;
  }
  for (; next < proof.size(); ++next) {
    const MerkleHash& c = proof[next];
    // The new root is already complete, so a further hash is surplus.
    if (sn == 0) return false;
    if ((fn & 1U) != 0 || fn == sn) {
      fr = node_hash(c, fr);
      sr = node_hash(c, sr);
      // A last node without a right sibling rises unhashed, so these levels use up no proof hash.
      while ((fn & 1U) == 0 && fn != 0) {
        fn >>= 1U;
        sn >>= 1U;
      }
    } else {
      sr = node_hash(sr, c);
    }
    fn >>= 1U;
    sn >>= 1U;
  }
  // An sn above 0 means the proof ended too early.
  return sn == 0 && fr == old_root && sr == new_root;
}

}  // namespace curve_probe
