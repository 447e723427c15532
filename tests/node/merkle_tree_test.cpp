// The Merkle tree hash and consistency proof against RFC 6962's definitions, worked out by hand
// here for small trees from SHA-256 itself.
#include "node/merkle_tree.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

namespace curve_probe::node {
namespace {

Hash sha256(const std::vector<std::uint8_t>& bytes) {
  Hash hash{};
  crypto_hash_sha256(hash.data(), bytes.data(), bytes.size());
  return hash;
}

// The leaf hash SHA-256(0x00 || data).
Hash leaf(const std::string& data) {
  std::vector<std::uint8_t> bytes{0x00};
  bytes.insert(bytes.end(), data.begin(), data.end());
  return sha256(bytes);
}

// The inner node hash SHA-256(0x01 || left || right).
Hash inner(const Hash& left, const Hash& right) {
  std::vector<std::uint8_t> bytes{0x01};
  bytes.insert(bytes.end(), left.begin(), left.end());
  bytes.insert(bytes.end(), right.begin(), right.end());
  return sha256(bytes);
}

std::string hex(const Hash& hash) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : hash) {
    text.push_back(DIGITS[byte >> 4U]);
    text.push_back(DIGITS[byte & 0xFU]);
  }
  return text;
}

const std::vector<std::string> LEAVES = {R"({"n":0})", R"({"n":1})", "", "three", "four"};

TEST(MerkleTree, RootsOfSmallTrees) {
  const Hash h0 = leaf(LEAVES[0]), h1 = leaf(LEAVES[1]), h2 = leaf(LEAVES[2]);
  const Hash h3 = leaf(LEAVES[3]), h4 = leaf(LEAVES[4]);
  struct Case {
    std::size_t leaves;
    Hash root;
  };
  const Case cases[] = {
      {0, sha256({})},
      {1, h0},
      {2, inner(h0, h1)},
      // The left subtree is the largest power of two below the count.
      {3, inner(inner(h0, h1), h2)},
      {4, inner(inner(h0, h1), inner(h2, h3))},
      {5, inner(inner(inner(h0, h1), inner(h2, h3)), h4)},
  };
  const MerkleTree tree(LEAVES);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leaves);
    const std::vector<std::string> first(LEAVES.begin(),
                                         LEAVES.begin() + static_cast<std::ptrdiff_t>(c.leaves));
    EXPECT_EQ(hex(MerkleTree(first).root()), hex(c.root));
    EXPECT_EQ(hex(tree.root(c.leaves)), hex(c.root));
  }
  // SHA-256 of nothing, as published.
  EXPECT_EQ(hex(MerkleTree().root()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(MerkleTree, ConsistencyProofsOfSmallTrees) {
  const Hash h0 = leaf(LEAVES[0]), h1 = leaf(LEAVES[1]), h2 = leaf(LEAVES[2]);
  const Hash h3 = leaf(LEAVES[3]), h4 = leaf(LEAVES[4]);
  struct Case {
    std::size_t old_size;
    std::size_t size;
    std::vector<Hash> proof;
  };
  const Case cases[] = {
      {1, 2, {h1}},
      {1, 3, {h1, h2}},
      {2, 3, {h2}},
      {2, 5, {inner(h2, h3), h4}},
      // m = 3 sits inside the left subtree of 4, whose proof starts from h2, not from the root.
      {3, 5, {h2, h3, inner(h0, h1), h4}},
      {4, 5, {h4}},
      {3, 4, {h2, h3, inner(h0, h1)}},
      // No proof where the RFC defines none: from the empty tree, or to a tree no larger.
      {0, 5, {}},
      {5, 5, {}},
      {4, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.old_size) + " to " + std::to_string(c.size));
    const std::vector<std::string> first(LEAVES.begin(),
                                         LEAVES.begin() + static_cast<std::ptrdiff_t>(c.size));
    std::vector<std::string> got, want;
    for (const Hash& hash : MerkleTree(first).consistency_proof(c.old_size))
      got.push_back(hex(hash));
    for (const Hash& hash : c.proof) want.push_back(hex(hash));
    EXPECT_EQ(got, want);
  }
}

}  // namespace
}  // namespace curve_probe::node
