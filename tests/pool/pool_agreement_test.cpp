// The pool's agreement on its ledger: which ledger is the majority's (more than half of the
// answering nodes), which proofs are asked for, and how the answers settle each other node.
#include "pool/pool_agreement.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keys/server_key.hpp"
#include "node/base58_encode.hpp"
#include "node/merkle_tree.hpp"
#include "pool/pool_results.hpp"

namespace curve_probe {
namespace {

// All targets share this dest, because the agreement is worked out from a node's index and ledger.
// It still has to be a real key, as a server key is derived from it.
constexpr std::string_view DEST = "AKnL4NNf3DGWZJS6cPknBuEGnVsV4A4m5tgebLHaRSZ9";

// Two histories of the same pool: the main one, and a fork that parts from it at its third
// transaction.
std::vector<std::string> history(bool fork) {
  std::vector<std::string> transactions;
  transactions.reserve(9);
  for (int i = 0; i < 9; ++i) {
    // The main history reads "txn 0" to "txn 8"; the fork has the same first two and then "fork 2"
    // onwards. At sizes up to 2 both therefore have the same root, and a case that needs a fork
    // must use a size of 3 or more.
    transactions.push_back((fork && i >= 2 ? "fork " : "txn ") + std::to_string(i));
  }
  return transactions;
}
const node::MerkleTree MAIN(history(false));
const node::MerkleTree FORK(history(true));

// How the node asked for a proof answers in a case.
enum class Answer { Proof, Silent, Status, BadProof, Grown };

// One target: what its probe found (a failure's ledger must not count), and on which history.
struct Node {
  Reason reason = Reason::Ok;
  // Without a size the outcome carries no ledger at all, which stands for a node that answered but
  // gave none.
  std::optional<std::int64_t> size = std::nullopt;
  bool fork = false;
  // Matters only if the node is asked for a proof; in the other nodes of a case it is never looked
  // at.
  Answer answer = Answer::Proof;
};

const node::MerkleTree& tree_of(const Node& node) { return node.fork ? FORK : MAIN; }

std::string root_of(const Node& node) {
  // The size is read without a check, so this may be called only for a node that has one.
  return node::base58_encode(tree_of(node).root(static_cast<std::size_t>(*node.size)));
}

// Node i becomes target "n" followed by i and its outcome is recorded at index i, so the indices
// expected in the cases are places in the list of nodes.
PoolResults keep(const std::vector<Node>& nodes) {
  std::vector<PoolTarget> targets;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    targets.push_back(PoolTarget{"n" + std::to_string(i), std::string(DEST), "127.0.0.1", "9702",
                                 i + 1, try_derive_curve_server_key(DEST).value()});
  }
  PoolResults results(targets, false);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    ProbeOutcome outcome;
    outcome.reason = nodes[i].reason;
    // The ledger is filled in whatever the reason is, so that a failed probe can carry one and the
    // tally has to leave it out by its reason.
    if (nodes[i].size) {
      outcome.ledger = PoolLedger{"LEDGER_STATUS", 0,           *nodes[i].size, root_of(nodes[i]),
                                  std::nullopt,    std::nullopt};
    }
    results.record(i, outcome);
  }
  return results;
}

// The answer each node asked gives, as the local node's tree makes it.
std::vector<ProofAnswer> answers_to(const LedgerTally& tally, const std::vector<Node>& nodes) {
  std::vector<ProofAnswer> answers;
  // The answers must line up with the questions, one for each in the same order, so a node that
  // stays silent still takes up an entry.
  for (const ProofQuestion& question : tally.questions) {
    const Node& asked = nodes[question.asked];
    ProofAnswer& answer = answers.emplace_back();
    answer.answered = asked.answer != Answer::Silent;
    // Both end without a proof, but a Status node keeps answered as true. This is what separates
    // NoProof from NoAnswer.
    if (asked.answer == Answer::Silent || asked.answer == Answer::Status) continue;
    const auto old_size = static_cast<std::size_t>(question.from_size);
    auto new_size = static_cast<std::size_t>(*asked.size);
    // The node gained a transaction after its probe: one recorded at 6 now proves up to 7, so its
    // proof is for another ledger than the one in the results.
    if (asked.answer == Answer::Grown) ++new_size;
    const std::vector<std::string> transactions = history(asked.fork);
    // The tree is built from the first new_size transactions of a history of nine, so a case may
    // not ask for a larger size. The history is kept in a variable because the span only refers to
    // it.
    const node::MerkleTree tree(std::span<const std::string>(transactions).first(new_size));
    ConsistencyProof proof{question.from_size,
                           static_cast<std::int64_t>(new_size),
                           tree.root(old_size),
                           tree.root(),
                           {}};
    for (const node::Hash& hash : tree.consistency_proof(old_size)) proof.hashes.push_back(hash);
    // One flipped bit in one hash leaves the sizes and both roots right, so the proof can be
    // turned down only by working through its hashes. There must be at least one hash, which holds
    // when the old size is above 0 and below the new one.
    if (asked.answer == Answer::BadProof) proof.hashes.front()[3] ^= 0x40U;
    answer.proof = proof;
  }
  return answers;
}

using Indices = std::vector<std::size_t>;

// A node shorter than the majority is judged by a proof from the majority's first node, taken from
// the shorter size. A longer node is asked itself, from the majority's size. The proof's old root
// then tells whether the two ledgers share a history.
TEST(PoolAgreement, ProofsSettleEachNodeOffTheMajority) {
  using enum Reason;
  const struct {
    std::string what;
    std::vector<Node> nodes;
    // A question is the node asked and the size to prove from. In the first case {0, 4} serves
    // both nodes of size 4: n0's proof gives the root it had at 4, which is n3's, so n3 is behind,
    // and not n4's, so n4 has diverged.
    std::vector<ProofQuestion> questions;
    Indices behind, ahead, diverged;
    std::vector<std::pair<std::size_t, ProofFailure>> unproven;  // node, why
  } cases[] = {
      {"a true prefix is behind, a fork of the same size diverged: one question for both",
       {{Ok, 5}, {Ok, 5}, {Ok, 5}, {Ok, 4}, {Ok, 4, true}},
       {{0, 4}},
       {3},
       {},
       {4},
       {}},
      {"an extension is ahead, a longer fork diverged: each asked from the majority's size",
       {{Ok, 5}, {Ok, 7}, {Ok, 5}, {Ok, 7, true}, {Ok, 5}},
       {{1, 5}, {3, 5}},
       {},
       {1},
       {3},
       {}},
      {"the majority's size with another root diverged, with no question",
       {{Ok, 5}, {Ok, 5}, {Ok, 5, true}},
       {},
       {},
       {},
       {2},
       {}},
      {"an empty ledger is behind any, with no question; a failed node's ledger does not count",
       {{Ok, 3}, {Ok, 3}, {Ok, 0}, {NoReply, 1}},
       {},
       {2},
       {},
       {},
       {}},
      {"a proof that does not verify proves nothing: both shorter nodes unproven by n0's proof",
       {{Ok, 5, false, Answer::BadProof},
        {Ok, 5},
        {Ok, 5},
        {Ok, 4},
        {Ok, 4, true},
        {Ok, 2},
        {Ok, 5}},
       {{0, 2}, {0, 4}},
       {},
       {},
       {},
       {{3, ProofFailure::DoesNotVerify},
        {4, ProofFailure::DoesNotVerify},
        {5, ProofFailure::DoesNotVerify}}},
      {"an extension whose proof does not verify is unproven by its own",
       {{Ok, 5}, {Ok, 5}, {Ok, 8, false, Answer::BadProof}},
       {{2, 5}},
       {},
       {},
       {},
       {{2, ProofFailure::DoesNotVerify}}},
      {"no answer, no proof, and a proof for a ledger that grew since",
       {{Ok, 5, false, Answer::Silent},
        {Ok, 5},
        {Ok, 5},
        {Ok, 3},
        {Ok, 7, false, Answer::Status},
        {Ok, 6, false, Answer::Grown},
        {Ok, 5},
        {Ok, 5}},
       {{0, 3}, {4, 5}, {5, 5}},
       {},
       {},
       {},
       {{3, ProofFailure::NoAnswer}, {4, ProofFailure::NoProof}, {5, ProofFailure::AnotherLedger}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const PoolResults results = keep(c.nodes);
    // Not const, because the tally is moved into settle_agreement below. The questions must be
    // checked and answered before that move.
    auto tally = tally_ledgers(results.all());
    ASSERT_TRUE(tally);
    ASSERT_TRUE(tally->has_majority);
    EXPECT_EQ(tally->questions, c.questions);
    const auto answers = answers_to(*tally, c.nodes);
    const PoolAgreement agreement = settle_agreement(results.all(), std::move(*tally), answers);
    EXPECT_EQ(agreement.behind, c.behind);
    EXPECT_EQ(agreement.ahead, c.ahead);
    EXPECT_EQ(agreement.diverged, c.diverged);
    std::vector<std::pair<std::size_t, ProofFailure>> unproven;
    for (const UnprovenLedger& entry : agreement.unproven) {
      unproven.emplace_back(entry.node, entry.why);
      // A longer node answers for itself and a shorter one depends on the majority's first node,
      // so this is the node that has to be named as the one that failed to prove it.
      const bool longer = *c.nodes[entry.node].size > agreement.majority()->size;
      EXPECT_EQ(entry.asked, longer ? entry.node : agreement.majority()->nodes.front());
    }
    EXPECT_EQ(unproven, c.unproven);
    for (std::size_t i = 0; i < c.nodes.size(); ++i) {
      // A failed probe leaves the node without a standing, even if its outcome carried a ledger.
      if (c.nodes[i].reason != Ok) {
        EXPECT_FALSE(agreement.standing[i]);
      }
    }
  }
}

// Exactly half is not enough. Nodes that answered without a ledger still count among those
// answering: two that agree are a majority of three but not of four. A refused probe is not an
// answer, so one node alone is a majority of one.
TEST(PoolAgreement, AMajorityIsMoreThanHalfOfTheAnsweringNodes) {
  using enum Reason;
  const struct {
    std::string what;
    std::vector<Node> nodes;
    bool majority;
    std::size_t answering;
    Indices unread;
  } cases[] = {
      {"three of five", {{Ok, 5}, {Ok, 4}, {Ok, 5}, {Ok, 4, true}, {Ok, 5}}, true, 5, {}},
      {"two against two", {{Ok, 5}, {Ok, 5}, {Ok, 6}, {Ok, 6}}, false, 4, {}},
      {"two of four, the others on two ledgers",
       {{Ok, 5}, {Ok, 5}, {Ok, 6}, {Ok, 4}},
       false,
       4,
       {}},
      {"two of three, one answering without a ledger", {{Ok, 5}, {Ok}, {Ok, 5}}, true, 3, {1}},
      {"two of four, two without a ledger", {{Ok, 5}, {Ok}, {Ok, 5}, {Ok}}, false, 4, {1, 3}},
      {"one alone", {{Ok, 0}, {Refused}}, true, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const PoolResults results = keep(c.nodes);
    auto tally = tally_ledgers(results.all());
    ASSERT_TRUE(tally);
    EXPECT_EQ(tally->has_majority, c.majority);
    EXPECT_EQ(tally->answering, c.answering);
    EXPECT_EQ(tally->unread, c.unread);
    // With no majority there is no ledger to compare the others with, so nobody is asked for a
    // proof.
    if (!c.majority) {
      EXPECT_TRUE(tally->questions.empty());
    }
    // No answers are passed, even where the tally has a question: whether there is a majority is
    // settled by the tally, and proofs only place the other nodes.
    const PoolAgreement agreement = settle_agreement(results.all(), std::move(*tally), {});
    EXPECT_EQ(agreement.majority() != nullptr, c.majority);
    // Without a majority there must be a disagreement; with one, either is allowed here, since
    // some cases have nodes off the majority.
    EXPECT_TRUE(agreement.disagreement() || c.majority);
    if (!c.majority) {
      for (const auto& standing : agreement.standing) EXPECT_FALSE(standing);
    }
  }
}

// The two lists hold the same four nodes in another order. The ledger of size 6, with two nodes,
// comes first; the two of size 5 have one node each and differ only in their root, so their order
// must not depend on which was seen first.
TEST(PoolAgreement, LedgersAreListedInTheSameOrderWhateverTheFileOrder) {
  using enum Reason;
  const PoolResults one = keep({{Ok, 5}, {Ok, 6}, {Ok, 5, true}, {Ok, 6}});
  const PoolResults other = keep({{Ok, 5, true}, {Ok, 6}, {Ok, 6}, {Ok, 5}});
  const auto a = tally_ledgers(one.all());
  const auto b = tally_ledgers(other.all());
  ASSERT_TRUE(a && b);
  // Asserted because the loop below indexes three entries.
  ASSERT_EQ(a->ledgers.size(), 3U);
  EXPECT_EQ(a->ledgers[0].size, 6);  // two nodes
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(a->ledgers[i].size, b->ledgers[i].size);
    EXPECT_EQ(a->ledgers[i].root, b->ledgers[i].root);
  }
}

TEST(PoolAgreement, NoneWhenNoAnsweringNodeGaveALedger) {
  using enum Reason;
  // The results are a temporary that lives until the end of the full expression, long enough for
  // the tally to read them.
  EXPECT_FALSE(tally_ledgers(keep({}).all()));
  EXPECT_FALSE(tally_ledgers(keep({{Ok}, {Ok}}).all()));
  // The two ledgers of size 5 belong to failed probes, and the one node that answered gave none,
  // so there is nothing to tally.
  EXPECT_FALSE(tally_ledgers(keep({{Ok}, {NoReply, 5}, {BadReply, 5}}).all()));
}

// A pool of 50,000 keeps the root its nodes agree on once, not once a node.
TEST(PoolAgreement, ResultsKeepOneCopyOfEachRoot) {
  using enum Reason;
  const PoolResults results = keep({{Ok, 5}, {Ok, 5}, {Ok, 5, true}, {Ok, 4}});
  // The addresses are compared, not the text: keep makes a new string for each node, so equal
  // addresses show that the results store the root once. Comparing the text would pass with two
  // copies as well.
  EXPECT_EQ(results[0].ledger->root.data(), results[1].ledger->root.data());
  // The fork has the same size but another root, so sharing must go by the root itself and not by
  // the size.
  EXPECT_NE(results[0].ledger->root, results[2].ledger->root);
  EXPECT_EQ(results[3].ledger->size, 4);
}

}  // namespace
}  // namespace curve_probe
