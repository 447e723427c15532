// Whether the pool agrees on its ledger: the ledger held by more than half of the answering
// nodes, and how each other node stands to it, proven by the nodes' own consistency proofs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "probe/ledger/proof_answer.hpp"

namespace curve_probe {

struct PoolResult;  // pool/pool_results.hpp, which holds an agreement in its summary

// How a node's ledger stands to the majority's.
enum class LedgerStanding : std::uint8_t {
  Agrees,    // the same size and root
  Behind,    // proven a prefix of it
  Ahead,     // proven an extension of it
  Diverged,  // shown to be neither
  Unproven,  // the proof could not be had
};

// "agrees", "behind", "ahead", "diverged", "unproven".
std::string_view standing_code(LedgerStanding standing) noexcept;

// Why a ledger stands unproven.
enum class ProofFailure : std::uint8_t {
  NoAnswer,       // the node asked did not answer the question
  NoProof,        // it answered with something other than a consistency proof
  AnotherLedger,  // its proof is not between the two ledgers asked about (its ledger moved)
  DoesNotVerify,  // its proof does not verify against the two roots
};

// "no_answer", "no_proof", "another_ledger", "does_not_verify".
std::string_view proof_failure_code(ProofFailure why) noexcept;

// One ledger the answering nodes report, and the nodes (indices into the results, in file order)
// that report it.
struct LedgerGroup {
  std::int64_t size = 0;
  std::string root;
  std::vector<std::size_t> nodes;
};

// A question for a consistency proof: the node `asked`, as an asker whose ledger holds
// `from_size` transactions.
struct ProofQuestion {
  std::size_t asked = 0;
  std::int64_t from_size = 0;

  bool operator==(const ProofQuestion&) const = default;
};

// What the answering nodes reported, before any proof: every ledger, the majority's if there is
// one, and the questions whose answers settle how the others stand.
struct LedgerTally {
  std::vector<LedgerGroup> ledgers;  // most nodes first; then the larger size, then the root
  bool has_majority = false;         // ledgers.front() is held by more than half of `answering`
  std::size_t answering = 0;         // every target that answered, with a ledger or without
  std::vector<std::size_t> unread;   // answered, but the answer gave no ledger
  // With a majority of N transactions: the first majority node, once for each size from 1 below
  // N that a shorter ledger has (smallest first); then each longer node from N (file order).
  // Sizes of 0 need no question: the empty tree is the prefix of every tree.
  std::vector<ProofQuestion> questions;
};

// None when no answering target gave a ledger.
std::optional<LedgerTally> tally_ledgers(std::span<const PoolResult> results);

// What came back to one question: whether the node answered, and the proof its answer gave.
struct ProofAnswer {
  bool answered = false;
  std::optional<ConsistencyProof> proof;
};

// A node whose standing could not be proven: who was asked (the node itself, or the majority
// node asked for the node's size) and why it failed.
struct UnprovenLedger {
  std::size_t node = 0;
  std::size_t asked = 0;
  ProofFailure why = ProofFailure::NoAnswer;
};

struct PoolAgreement {
  LedgerTally tally;
  // The lists hold indices into the results, in file order; all empty without a majority.
  std::vector<std::size_t> behind;
  std::vector<std::size_t> ahead;
  std::vector<std::size_t> diverged;
  std::vector<UnprovenLedger> unproven;
  // Each target's standing, by its index; none for a target without a ledger, and for every
  // target where there is no majority to stand to.
  std::vector<std::optional<LedgerStanding>> standing;

  // The majority's ledger; none where no ledger is held by more than half of the answering nodes.
  const LedgerGroup* majority() const noexcept {
    return tally.has_majority ? &tally.ledgers.front() : nullptr;
  }
  // No majority, or a node behind, ahead, diverged or unproven.
  bool disagreement() const noexcept {
    return !tally.has_majority || !behind.empty() || !ahead.empty() || !diverged.empty() ||
           !unproven.empty();
  }
};

// How each node stands, from the tally and `answers` (one for each of tally.questions, in
// order; a question without one counts as unanswered). A shorter ledger of k transactions is
// behind where the majority node's proof from k verifies against the majority's root and its
// root at k is the shorter ledger's; diverged where the proof verifies and the roots differ. A
// longer ledger is ahead where its own proof from the majority's size verifies against its root
// and its root at that size is the majority's; diverged where it verifies to another root. A
// ledger of the majority's size with another root is diverged.
PoolAgreement settle_agreement(std::span<const PoolResult> results, LedgerTally tally,
                               std::span<const ProofAnswer> answers);

}  // namespace curve_probe
