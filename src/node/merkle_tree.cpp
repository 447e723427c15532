// RFC 6962's Merkle tree hash and consistency proof over SHA-256.
#include "node/merkle_tree.hpp"

#include <sodium.h>

namespace curve_probe::node {
namespace {

// Hashes leaves and inner nodes under different one-byte prefixes, then gets roots and proofs by
// recursing over half-open index ranges of the stored leaf hashes. The constructor hashes the leaf
// data once, while inner nodes are computed anew on each call. Roots and proofs both cut a range
// with split_of, so the hashes in a proof are subtree roots of the very tree that root() walks.
constexpr std::uint8_t LEAF_PREFIX = 0x00;
constexpr std::uint8_t NODE_PREFIX = 0x01;

Hash leaf_hash(const std::string& data) {
  Hash hash{};
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, &LEAF_PREFIX, 1);
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(data.data()),
                            data.size());
  crypto_hash_sha256_final(&state, hash.data());
  return hash;
}

Hash node_hash(const Hash& left, const Hash& right) {
  Hash hash{};
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, &NODE_PREFIX, 1);
  crypto_hash_sha256_update(&state, left.data(), left.size());
  crypto_hash_sha256_update(&state, right.data(), right.size());
  crypto_hash_sha256_final(&state, hash.data());
  return hash;
}

// The largest power of two smaller than `n` (n >= 2).
std::size_t split_of(std::size_t n) {
  // For n = 7, k goes 1, 2, 4. For n = 8 it also stops at 4, as the comparison is strict, so
  // neither part of a split is empty.
  std::size_t k = 1;
  while (k * 2 < n) k *= 2;
  return k;
}

}  // namespace

MerkleTree::MerkleTree(std::span<const std::string> leaves) {
  leaf_hashes_.reserve(leaves.size());
  for (const std::string& leaf : leaves) leaf_hashes_.push_back(leaf_hash(leaf));
}

Hash MerkleTree::root(std::size_t count) const {
  // range_root needs at least one leaf to end its recursion, so the empty tree is settled here.
  if (count == 0) {
    Hash hash{};
    crypto_hash_sha256(hash.data(), nullptr, 0);
    return hash;
  }
  return range_root(0, count);
}

Hash MerkleTree::range_root(std::size_t begin, std::size_t end) const {
  if (end - begin == 1) return leaf_hashes_[begin];
  const std::size_t k = split_of(end - begin);
  return node_hash(range_root(begin, begin + k), range_root(begin + k, end));
}

std::vector<Hash> MerkleTree::consistency_proof(std::size_t old_size) const {
  std::vector<Hash> proof;
  if (old_size == 0 || old_size >= size()) return proof;
  subproof(old_size, 0, size(), true, proof);
  return proof;
}

// SUBPROOF(m, D[begin:end], whole), appending in the RFC's order.
void MerkleTree::subproof(std::size_t m, std::size_t begin, std::size_t end, bool whole,
                          std::vector<Hash>& proof) const {
  const std::size_t n = end - begin;
  // `whole` stays true only while the range still starts at leaf 0. Here that range is the old
  // tree itself, whose root the verifier already has, so it is left out.
  if (m == n) {
    if (!whole) proof.push_back(range_root(begin, end));
    return;
  }
  const std::size_t k = split_of(n);
  if (m <= k) {
    subproof(m, begin, begin + k, whole, proof);
    proof.push_back(range_root(begin + k, end));
  } else {
    // With m = 3 of 7 leaves, the proof comes out as the roots of [2,3), [3,4), [0,2) and [4,7),
    // the deepest first.
    subproof(m - k, begin + k, end, false, proof);
    proof.push_back(range_root(begin, begin + k));
  }
}

}  // namespace curve_probe::node
