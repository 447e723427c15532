// Counting the ledgers the answering nodes report, and settling each node's standing by proofs.
#include "pool/pool_agreement.hpp"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

#include "keys/base58.hpp"
#include "pool/pool_results.hpp"
#include "probe/ledger/merkle_consistency.hpp"

namespace curve_probe {
namespace {

// A root the probe read is base58 of 32 bytes (read_ledger_answer checked it).
MerkleHash hash_of(std::string_view root) {
  // Starts zeroed, so a text that does not decode to exactly the hash's size gives a hash of zeros
  // rather than indeterminate bytes.
  MerkleHash hash{};
  const auto bytes = base58_decode(root);
  if (bytes && bytes.value().size() == hash.size()) {
    std::copy(bytes.value().begin(), bytes.value().end(), hash.begin());
  }
  return hash;
}

}  // namespace

std::string_view standing_code(LedgerStanding standing) noexcept {
  switch (standing) {
    case LedgerStanding::Agrees:
      return "agrees";
    case LedgerStanding::Behind:
      return "behind";
    case LedgerStanding::Ahead:
      return "ahead";
    case LedgerStanding::Diverged:
      return "diverged";
    case LedgerStanding::Unproven:
      return "unproven";
  }
  // Reached by a value that no case names. With no default in the switch, compilers that check for
  // it can flag an enumerator added without a case.
  return "unproven";
}

std::string_view proof_failure_code(ProofFailure why) noexcept {
  switch (why) {
    case ProofFailure::NoAnswer:
      return "no_answer";
    case ProofFailure::NoProof:
      return "no_proof";
    case ProofFailure::AnotherLedger:
      return "another_ledger";
    case ProofFailure::DoesNotVerify:
      return "does_not_verify";
  }
  return "no_answer";
}

// Groups the answering client stacks by ledger size and root, then lists the proofs needed to
// relate the other sizes to the majority's. Gives nullopt when no answering node's ledger was
// read. settle_agreement() later takes the answers to those questions.
std::optional<LedgerTally> tally_ledgers(std::span<const PoolResult> results) {
  // Few distinct ledgers however large the pool: most nodes report the same one.
  std::map<std::pair<std::int64_t, std::string_view>, std::vector<std::size_t>> groups;
  LedgerTally tally;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const PoolResult& result = results[i];
    // A node port answers for the same node as its client port: one node, one count.
    if (!result.possible() || result.stack != PoolStack::Client) continue;
    ++tally.answering;
    if (result.ledger) {
      // The key views the root text inside `results`; the text is copied when the group is made
      // into a LedgerGroup.
      groups[{result.ledger->size, result.ledger->root}].push_back(i);
    } else {
      // Already counted as answering, so a node whose ledger was not read weighs against a
      // majority.
      tally.unread.push_back(i);
    }
  }
  if (groups.empty()) return std::nullopt;
  for (auto& [ledger, nodes] : groups) {
    tally.ledgers.push_back(
        LedgerGroup{ledger.first, std::string(ledger.second), std::move(nodes)});
  }
  // The same order whatever the order of the file.
  std::sort(tally.ledgers.begin(), tally.ledgers.end(),
            [](const LedgerGroup& a, const LedgerGroup& b) {
              // The swapped a and b put more nodes first, then the larger size, then the smaller
              // root text. Groups differ in size or root, so no two tie.
              return std::make_tuple(b.nodes.size(), b.size, std::string_view(a.root)) <
                     std::make_tuple(a.nodes.size(), a.size, std::string_view(b.root));
            });
  // More than half, strictly: 4 of 7 is a majority (8 > 7), 4 of 8 is not (8 > 8 fails).
  tally.has_majority = tally.ledgers.front().nodes.size() * 2 > tally.answering;
  if (!tally.has_majority) return tally;

  const LedgerGroup& majority = tally.ledgers.front();
  std::vector<std::int64_t> shorter;
  std::vector<std::size_t> longer;
  for (const LedgerGroup& group : tally.ledgers) {
    // Size 0 is left out because the root of an empty tree is known without a proof.
    if (group.size > 0 && group.size < majority.size) shorter.push_back(group.size);
    if (group.size > majority.size)
      longer.insert(longer.end(), group.nodes.begin(), group.nodes.end());
  }
  std::sort(shorter.begin(), shorter.end());
  // Two groups of one size with different roots share a question, since the proven root at that
  // size is compared with both.
  shorter.erase(std::unique(shorter.begin(), shorter.end()), shorter.end());
  std::sort(longer.begin(), longer.end());
  for (const std::int64_t size : shorter) {
    // With a majority at 100 and others at 90 and 120, its first node is asked about 90, and the
    // nodes at 120 are each asked about 100.
    tally.questions.push_back(ProofQuestion{majority.nodes.front(), size});
  }
  if (majority.size > 0) {
    for (const std::size_t node : longer) {
      tally.questions.push_back(ProofQuestion{node, majority.size});
    }
  }
  return tally;
}

// `results` must be the ones tallied, as the tally holds indices into them, and `answers` must
// follow the order of the tally's questions. A result that is not judged keeps an empty standing.
PoolAgreement settle_agreement(std::span<const PoolResult> results, LedgerTally tally,
                               std::span<const ProofAnswer> answers) {
  PoolAgreement agreement;
  agreement.tally = std::move(tally);
  agreement.standing.assign(results.size(), std::nullopt);
  const LedgerGroup* majority = agreement.majority();
  if (majority == nullptr) return agreement;
  const MerkleHash majority_root = hash_of(majority->root);

  // The answer to the question (asked, from_size), checked to be a proof between the ledger of
  // `from_size` and `to_size` transactions with root `to_root`: the root at `from_size` it
  // proves, or why there is none.
  struct Proven {
    std::optional<MerkleHash> old_root;
    ProofFailure why = ProofFailure::NoAnswer;
  };
  auto proven = [&](ProofQuestion question, std::int64_t to_size, const MerkleHash& to_root) {
    const auto& questions = agreement.tally.questions;
    const auto found = std::find(questions.begin(), questions.end(), question);
    const auto index = static_cast<std::size_t>(found - questions.begin());
    // Answers are matched by position, so a list shorter than the questions leaves the rest as
    // NoAnswer.
    if (found == questions.end() || index >= answers.size() || !answers[index].answered) {
      return Proven{{}, ProofFailure::NoAnswer};
    }
    const std::optional<ConsistencyProof>& proof = answers[index].proof;
    if (!proof) return Proven{{}, ProofFailure::NoProof};
    // A valid proof to some other ledger says nothing of this one; a node that has grown since its
    // ledger was read also ends here.
    if (proof->old_size != question.from_size || proof->new_size != to_size ||
        proof->new_root != to_root) {
      return Proven{{}, ProofFailure::AnotherLedger};
    }
    // Until this holds, old_root is merely the node's claim.
    if (!verify_consistency(proof->old_size, proof->old_root, proof->new_size, proof->new_root,
                            proof->hashes)) {
      return Proven{{}, ProofFailure::DoesNotVerify};
    }
    // The reason is a filler here, read only when old_root is empty.
    return Proven{proof->old_root, ProofFailure::NoAnswer};
  };

  // Must be the node tally_ledgers() put in its questions for shorter ledgers, or the lookup finds
  // none.
  const std::size_t asked_for_shorter = majority->nodes.front();
  for (std::size_t i = 0; i < results.size(); ++i) {
    const PoolResult& result = results[i];
    if (!result.possible() || !result.ledger || result.stack != PoolStack::Client) continue;
    const std::int64_t size = result.ledger->size;
    const MerkleHash root = hash_of(result.ledger->root);
    LedgerStanding standing = LedgerStanding::Agrees;
    // At equal sizes the roots settle it without a proof.
    if (size == majority->size) {
      if (root != majority_root) standing = LedgerStanding::Diverged;
    } else if (size < majority->size) {
      const Proven prefix = size == 0
                                ? Proven{empty_tree_root()}
                                : proven({asked_for_shorter, size}, majority->size, majority_root);
      if (!prefix.old_root) {
        standing = LedgerStanding::Unproven;
        agreement.unproven.push_back(UnprovenLedger{i, asked_for_shorter, prefix.why});
      } else {
        standing = *prefix.old_root == root ? LedgerStanding::Behind : LedgerStanding::Diverged;
      }
    } else {
      // The longer node is asked itself, as the proof must lead up to its own root.
      const Proven prefix =
          majority->size == 0 ? Proven{empty_tree_root()} : proven({i, majority->size}, size, root);
      if (!prefix.old_root) {
        standing = LedgerStanding::Unproven;
        agreement.unproven.push_back(UnprovenLedger{i, i, prefix.why});
      } else {
        standing =
            *prefix.old_root == majority_root ? LedgerStanding::Ahead : LedgerStanding::Diverged;
      }
    }
    agreement.standing[i] = standing;
    if (standing == LedgerStanding::Behind) agreement.behind.push_back(i);
    if (standing == LedgerStanding::Ahead) agreement.ahead.push_back(i);
    if (standing == LedgerStanding::Diverged) agreement.diverged.push_back(i);
  }
  return agreement;
}

}  // namespace curve_probe
