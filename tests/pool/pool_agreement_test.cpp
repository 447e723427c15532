// The pool's agreement on its ledger: which ledger is the majority's, ties included, and how each
// other answering node stands to it.
#include "pool/pool_agreement.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keys/server_key.hpp"

namespace curve_probe {
namespace {

// One valid key serves all nodes, since the agreement names nodes by their index and not by their
// dest.
constexpr std::string_view DEST = "AKnL4NNf3DGWZJS6cPknBuEGnVsV4A4m5tgebLHaRSZ9";
// ROOT_A comes before ROOT_B in byte order, '3' before '7'. The two tie cases depend on that, so
// new values must keep the order.
constexpr std::string_view ROOT_A = "3Jd9wXg5K8vB1mT3rPzQ7yNfHcL2aE6uS4oW9iR1tYbV";
constexpr std::string_view ROOT_B = "7hRz2MbN4qLp8kX1vC5wT9sJ3fG6dY2aE8uW4oQ1iPmZ";

// What one target's probe found: an answer with a ledger, an answer without one, or a failure
// (which a ledger it somehow carried must not count for).
struct Node {
  Reason reason = Reason::Ok;
  // Without a size the node carries no ledger, so {Ok} is an answer without one and {Ok, 12} a
  // ledger of size 12 with ROOT_A.
  std::optional<std::int64_t> size = std::nullopt;
  std::string_view root = ROOT_A;
};

// Builds the targets first, then records one outcome for each under the same index. A node's place
// in NODES is therefore its index in the results and in the behind, ahead, diverged and unread
// lists.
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
    // The reason is not looked at, so that {NoReply, 3} really records a ledger on a failed node
    // and the agreement has to pass over it.
    if (nodes[i].size) {
      outcome.ledger =
          PoolLedger{"LEDGER_STATUS", 0,           *nodes[i].size, std::string(nodes[i].root),
                     std::nullopt,    std::nullopt};
    }
    results.record(i, outcome);
  }
  return results;
}

using Indices = std::vector<std::size_t>;

TEST(PoolAgreement, MajorityLedgerAndHowEachOtherNodeStands) {
  using enum Reason;
  const struct {
    std::string what;
    std::vector<Node> nodes;
    std::int64_t size;
    std::string_view root;
    std::size_t agreeing;
    // Counts the nodes that answered, with or without a ledger. The first case has 8 nodes and one
    // NoReply, which makes 7, of which nodes 0, 2 and 7 agree.
    std::size_t answering;
    // Measured against the majority's ledger, 12 with ROOT_A in the first case: node 1 at 10 is
    // behind, node 4 at 14 ahead, node 3 at 12 with ROOT_B diverged, and node 5 gave no ledger to
    // read.
    Indices behind, ahead, diverged, unread;
  } cases[] = {
      {"one of each beside the majority; a failed node's ledger does not count",
       {{Ok, 12}, {Ok, 10}, {Ok, 12}, {Ok, 12, ROOT_B}, {Ok, 14}, {Ok}, {NoReply, 3}, {Ok, 12}},
       12,
       ROOT_A,
       3,
       7,
       {1},
       {4},
       {3},
       {5}},
      {"more nodes behind than on any one ledger: the most common ledger wins, not the largest",
       {{Ok, 10}, {Ok, 10}, {Ok, 12}},
       10,
       ROOT_A,
       2,
       3,
       {},
       {2},
       {},
       {}},
      {"as many on two sizes: the larger",
       {{Ok, 10}, {Ok, 12}, {Ok, 10}, {Ok, 12}, {Ok}},
       12,
       ROOT_A,
       2,
       5,
       {0, 2},
       {},
       {},
       {4}},
      {"as many on two roots of one size: the root first in byte order, in either file order",
       {{Ok, 12, ROOT_B}, {Ok, 12, ROOT_A}},
       12,
       ROOT_A,
       1,
       2,
       {},
       {},
       {0},
       {}},
      {"the same, the other way round",
       {{Ok, 12, ROOT_A}, {Ok, 12, ROOT_B}},
       12,
       ROOT_A,
       1,
       2,
       {},
       {},
       {1},
       {}},
      {"an empty ledger is a ledger", {{Ok, 0}, {Refused}}, 0, ROOT_A, 1, 1, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const PoolResults results = keep(c.nodes);
    const auto agreement = pool_agreement(results.all());
    ASSERT_TRUE(agreement);
    EXPECT_EQ(agreement->size, c.size);
    EXPECT_EQ(agreement->root, c.root);
    EXPECT_EQ(agreement->agreeing, c.agreeing);
    EXPECT_EQ(agreement->answering, c.answering);
    EXPECT_EQ(agreement->behind, c.behind);
    EXPECT_EQ(agreement->ahead, c.ahead);
    EXPECT_EQ(agreement->diverged, c.diverged);
    EXPECT_EQ(agreement->unread, c.unread);
    // Worked out from the case's own lists. Unread nodes are left out, because a node that gave no
    // ledger contradicts nobody.
    EXPECT_EQ(agreement->disagreement(),
              !c.behind.empty() || !c.ahead.empty() || !c.diverged.empty());
  }
}

TEST(PoolAgreement, NoneWhenNoAnsweringNodeGaveALedger) {
  using enum Reason;
  // Three ways to have nothing to agree on: no nodes, answers without ledgers, and ledgers that
  // came only with failures.
  EXPECT_FALSE(pool_agreement(keep({}).all()));
  EXPECT_FALSE(pool_agreement(keep({{Ok}, {Ok}}).all()));
  EXPECT_FALSE(pool_agreement(keep({{Ok}, {NoReply, 12}, {BadReply, 12}}).all()));
}

// A pool of 50,000 keeps the root its nodes agree on once, not once a node.
TEST(PoolAgreement, ResultsKeepOneCopyOfEachRoot) {
  using enum Reason;
  const PoolResults results = keep({{Ok, 12}, {Ok, 12}, {Ok, 12, ROOT_B}, {Ok, 11}});
  // Compares addresses, not text: keep() builds a separate string for each node, so equal pointers
  // mean that recording brought the copies together. Node 3 shares the root although its size
  // differs.
  EXPECT_EQ(results[0].ledger->root.data(), results[1].ledger->root.data());
  EXPECT_EQ(results[0].ledger->root.data(), results[3].ledger->root.data());
  EXPECT_EQ(results[2].ledger->root, ROOT_B);
  EXPECT_EQ(results[3].ledger->size, 11);
}

}  // namespace
}  // namespace curve_probe
