// Verifying consistency proofs: RFC 6962's worked example of a tree of seven leaves by hand, every
// pair of sizes up to 20 against the local node's own tree, and the reading of a proof answer.
#include "probe/ledger/merkle_consistency.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "node/base58_encode.hpp"
#include "node/merkle_tree.hpp"
#include "probe/ledger/proof_answer.hpp"

namespace curve_probe {
namespace {

// The size is passed along with the data, so zero bytes are hashed like others; leaf and node both
// depend on that.
MerkleHash sha256(const std::string& bytes) {
  MerkleHash hash{};
  crypto_hash_sha256(hash.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size());
  return hash;
}

// A leaf is hashed behind a zero byte and an inner node behind 0x01, so that neither can pass for
// the other. The string is built by count because the literal "\0" would convert to an empty
// string and lose the prefix.
MerkleHash leaf(const std::string& data) { return sha256(std::string(1, '\0') + data); }

// The order counts: swapping left and right gives another hash.
MerkleHash node(const MerkleHash& left, const MerkleHash& right) {
  return sha256("\x01" + std::string(left.begin(), left.end()) +
                std::string(right.begin(), right.end()));
}

// The tree of RFC 6962 section 2.1.3, with d0..d6 for the leaves' data.
struct SevenLeaves {
  // Members are initialised in the order they are declared, so leaves must stay above the nodes
  // made from them, and those above the root.
  MerkleHash a = leaf("d0"), b = leaf("d1"), c = leaf("d2"), d = leaf("d3"), e = leaf("d4"),
             f = leaf("d5"), j = leaf("d6");
  MerkleHash g = node(a, b), h = node(c, d), i = node(e, f);
  // Seven leaves split at 4, the largest power of two below 7: k covers d0 to d3, and l covers the
  // other three, as i over d4 and d5 joined with j.
  MerkleHash k = node(g, h), l = node(i, j);
  MerkleHash root = node(k, l);
};

TEST(MerkleConsistency, TheWorkedExampleOfSevenLeavesHoldsAndNoAlterationOfItDoes) {
  const SevenLeaves t;
  // Three leaves split at 2, which gives g and the lone leaf c. The proof [c, d, g, l] rebuilds
  // both roots: node(g, c) is the old one, and node(node(g, node(c, d)), l) the new one.
  const MerkleHash hash0 = node(t.g, t.c);  // three leaves
  const MerkleHash hash1 = t.k;             // four
  // Here the old root is itself a node of the new tree, so the proof leaves it out and is just
  // [l]: node(k, l) is the new root. Giving k as well must fail.
  const MerkleHash hash2 = node(t.k, t.i);  // six
  // The root of an empty tree is the hash of no bytes at all, without a leaf's prefix.
  const MerkleHash empty = sha256("");
  const struct {
    const char* what;
    std::int64_t m;
    MerkleHash old_root;
    std::int64_t n;
    MerkleHash new_root;
    std::vector<MerkleHash> proof;
    bool holds;
  } cases[] = {
      {"PROOF(3, D[7]) = [c, d, g, l]", 3, hash0, 7, t.root, {t.c, t.d, t.g, t.l}, true},
      {"PROOF(4, D[7]) = [l]: four leaves are a whole subtree", 4, hash1, 7, t.root, {t.l}, true},
      {"PROOF(6, D[7]) = [i, j, k]", 6, hash2, 7, t.root, {t.i, t.j, t.k}, true},
      {"3 to 7 with two hashes swapped", 3, hash0, 7, t.root, {t.d, t.c, t.g, t.l}, false},
      {"3 to 7 with a hash left out", 3, hash0, 7, t.root, {t.c, t.d, t.g}, false},
      {"3 to 7 with a hash too many", 3, hash0, 7, t.root, {t.c, t.d, t.g, t.l, t.l}, false},
      {"3 to 7 against another old root", 3, hash1, 7, t.root, {t.c, t.d, t.g, t.l}, false},
      {"3 to 7 against another new root", 3, hash0, 7, t.k, {t.c, t.d, t.g, t.l}, false},
      {"the proof of 3 to 7 said to be of 3 to 4",
       3,
       hash0,
       4,
       t.root,
       {t.c, t.d, t.g, t.l},
       false},
      {"4 to 7 with its root given as its first hash", 4, hash1, 7, t.root, {t.k, t.l}, false},
      {"4 to 7 with no hash", 4, hash1, 7, t.root, {}, false},
      {"from the empty tree, its root and no hash", 0, empty, 7, t.root, {}, true},
      {"from the empty tree with another root", 0, t.a, 7, t.root, {}, false},
      {"from the empty tree with a hash", 0, empty, 7, t.root, {t.a}, false},
      {"equal sizes, equal roots", 7, t.root, 7, t.root, {}, true},
      {"equal sizes, other roots", 7, t.root, 7, t.k, {}, false},
      {"a shrinking tree", 7, t.root, 3, hash0, {}, false},
      {"a negative size", -1, empty, 7, t.root, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(verify_consistency(c.m, c.old_root, c.n, c.new_root, c.proof), c.holds);
  }
}

// The local node builds its proofs with RFC 6962's own recursion; the verifier follows RFC
// 9162's loop. Each proof of the one holds for the other, and a single flipped bit breaks it.
TEST(MerkleConsistency, EveryProofOfTheLocalNodesTreeUpToTwentyLeavesHolds) {
  std::vector<std::string> transactions;
  transactions.reserve(20);
  for (int i = 0; i < 20; ++i) transactions.push_back("txn " + std::to_string(i));
  // Roots of every size are asked of this one tree of twenty, while each proof comes from a tree
  // built over the first n transactions alone, so the two must also agree with each other.
  const node::MerkleTree tree(transactions);
  for (std::size_t n = 1; n <= transactions.size(); ++n) {
    const node::MerkleTree whole(std::span<const std::string>(transactions).first(n));
    // Sizes 0 and n are left out because their proofs have no hash, and the flip below needs a
    // last one. That leaves 190 pairs.
    for (std::size_t m = 1; m < n; ++m) {
      SCOPED_TRACE(std::to_string(m) + " to " + std::to_string(n));
      std::vector<MerkleHash> proof;
      for (const node::Hash& hash : whole.consistency_proof(m)) proof.push_back(hash);
      const auto m_size = static_cast<std::int64_t>(m);
      const auto n_size = static_cast<std::int64_t>(n);
      EXPECT_TRUE(verify_consistency(m_size, tree.root(m), n_size, tree.root(n), proof));
      // Flips the lowest bit of the last hash's first byte, with sizes and roots unchanged, so
      // only the proof can be the cause of the refusal.
      proof.back()[0] ^= 1U;
      EXPECT_FALSE(verify_consistency(m_size, tree.root(m), n_size, tree.root(n), proof));
    }
  }
}

// The sound answer is the proof from 4 to 7, whose only hash is l; the refused ones depart from it
// or from its form.
TEST(ProofAnswer, ReadsAProofAndRefusesWhatIsNotOne) {
  const SevenLeaves t;
  const std::string old_root = node::base58_encode(t.k);
  const std::string new_root = node::base58_encode(t.root);
  const std::string l = node::base58_encode(t.l);
  // The start, old root and hashes are raw JSON, so callers add the quotes themselves and can pass
  // null or a wrong type. The end stays at 7.
  auto answer = [&](const std::string& start, const std::string& old_text,
                    const std::string& hashes, const std::string& extra = "") {
    return R"({"op":"CONSISTENCY_PROOF","ledgerId":0,"seqNoStart":)" + start +
           R"(,"seqNoEnd":7,"oldMerkleRoot":)" + old_text + R"(,"newMerkleRoot":")" + new_root +
           R"(","hashes":)" + hashes + extra + "}";
  };
  const std::string good = answer("4", '"' + old_root + '"', R"([")" + l + R"("])");
  const auto read = read_proof_answer(good);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->old_size, 4);
  EXPECT_EQ(read->new_size, 7);
  EXPECT_EQ(read->old_root, t.k);
  EXPECT_EQ(read->new_root, t.root);
  EXPECT_EQ(read->hashes, std::vector<MerkleHash>{t.l});
  // With a start of 0 there is no old root to send, and null is read as the empty tree's root. The
  // same null with a start of 4 is refused below.
  const auto from_nothing = read_proof_answer(answer("0", "null", "[]"));
  ASSERT_TRUE(from_nothing);
  EXPECT_EQ(from_nothing->old_root, sha256(""));

  std::string too_many = "[";
  // The bound is inclusive, so the list holds one hash more than MOST_PROOF_HASHES. Each is valid
  // base58 of 32 bytes, which leaves the count as the reason to refuse.
  for (std::size_t i = 0; i <= MOST_PROOF_HASHES; ++i) too_many += (i ? ",\"" : "\"") + l + '"';
  too_many += "]";
  // These test the reading alone, not whether a proof holds. A start of 8 is refused because the
  // end is 7, and the 12 characters replaced for another ledger are exactly "ledgerId":0 with its
  // quotes.
  const struct {
    const char* what;
    std::string text;
  } refused[] = {
      {"a status, not a proof", R"({"op":"LEDGER_STATUS","ledgerId":0,"txnSeqNo":7})"},
      {"another ledger",
       std::string(good).replace(good.find("\"ledgerId\":0"), 12, "\"ledgerId\":2")},
      {"a start past the end", answer("8", '"' + old_root + '"', "[]")},
      {"a negative start", answer("-1", '"' + old_root + '"', "[]")},
      {"no old root past 0", answer("4", "null", "[]")},
      {"an old root of 31 bytes",
       answer("4", '"' + node::base58_encode(std::span(t.k).first(31)) + '"', "[]")},
      {"a hash that is not base58", answer("4", '"' + old_root + '"', R"(["0OIl"])")},
      {"hashes that are not a list", answer("4", '"' + old_root + '"', '"' + l + '"')},
      {"more hashes than any tree needs", answer("4", '"' + old_root + '"', too_many)},
      {"a NUL after the object", good + std::string(1, '\0') + "garbage"},
      {"not JSON", "{valid"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(read_proof_answer(c.text));
  }
}

}  // namespace
}  // namespace curve_probe
