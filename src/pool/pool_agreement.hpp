// Whether the pool agrees on its ledger: the ledger most answering nodes report, and how each
// other node stands to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pool/pool_results.hpp"

namespace curve_probe {

// The majority ledger of the answering targets, and the others by how they stand to it. The
// lists hold indices into the results, in file order.
struct PoolAgreement {
  std::int64_t size = 0;  // the majority ledger's transactions
  std::string root;       // and its root
  std::size_t agreeing = 0;
  std::size_t answering = 0;          // every target that answered, with a ledger or without
  std::vector<std::size_t> behind;    // a smaller ledger
  std::vector<std::size_t> ahead;     // a larger one
  std::vector<std::size_t> diverged;  // one of the same size with another root
  std::vector<std::size_t> unread;    // answered, but the answer gave no ledger

  // A node behind, ahead or diverged.
  bool disagreement() const noexcept {
    return !behind.empty() || !ahead.empty() || !diverged.empty();
  }
};

// The majority ledger is the (size, root) that most answering targets report; of two reported as
// often, the larger size; of two of the same size, the root first in byte order, so that the
// choice is the same whatever the order of the file. None when no target gave a ledger.
std::optional<PoolAgreement> pool_agreement(std::span<const PoolResult> results);

}  // namespace curve_probe
