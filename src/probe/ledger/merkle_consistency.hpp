// Checking an RFC 6962 consistency proof: that a Merkle tree of `old_size` leaves is a prefix of
// one of `new_size` leaves, from the two roots and the proof's hashes alone.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace curve_probe {

// A SHA-256 hash: a tree's root or one of a proof's hashes.
using MerkleHash = std::array<std::uint8_t, 32>;

// MTH of the empty tree: SHA-256 of nothing.
MerkleHash empty_tree_root();

// Whether `proof` (PROOF(m, D[n]) of RFC 6962 section 2.1.2, in its order) shows the tree of
// `old_size` leaves with root `old_root` a prefix of the tree of `new_size` leaves with root
// `new_root`, as RFC 9162 section 2.1.4.2 verifies it (the same proof, with SHA-256). The edge
// cases RFC 6962 defines no proof for: from 0 leaves, the empty tree is a prefix of any tree when
// `old_root` is its root and the proof is empty; between equal sizes, the roots are the same and
// the proof is empty. False for sizes below 0 or old_size > new_size.
bool verify_consistency(std::int64_t old_size, const MerkleHash& old_root, std::int64_t new_size,
                        const MerkleHash& new_root, std::span<const MerkleHash> proof);

}  // namespace curve_probe
