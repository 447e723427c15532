// The Merkle tree of a ledger's transactions, as RFC 6962 (section 2.1) defines it with SHA-256:
// its root hash and the consistency proof between two of its sizes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace curve_probe::node {

using Hash = std::array<std::uint8_t, 32>;

// The leaves of a tree, each leaf's data hashed once as it is added.
class MerkleTree {
 public:
  MerkleTree() = default;
  explicit MerkleTree(std::span<const std::string> leaves);

  std::size_t size() const noexcept { return leaf_hashes_.size(); }

  // MTH of the first `count` leaves (count <= size()): SHA-256 of nothing for none,
  // SHA-256(0x00 || data) for one, SHA-256(0x01 || MTH(left) || MTH(right)) above, the left part
  // the largest power of two below `count`.
  Hash root(std::size_t count) const;
  Hash root() const { return root(size()); }

  // PROOF(m, D[n]) of RFC 6962 section 2.1.2 for m = `old_size` and n = size(): the hashes that
  // prove the tree of the first m leaves a prefix of this one. Empty where 0 = m or m >= n,
  // where the RFC defines no proof.
  std::vector<Hash> consistency_proof(std::size_t old_size) const;

 private:
  Hash range_root(std::size_t begin, std::size_t end) const;
  void subproof(std::size_t m, std::size_t begin, std::size_t end, bool whole,
                std::vector<Hash>& proof) const;

  std::vector<Hash> leaf_hashes_;
};

}  // namespace curve_probe::node
