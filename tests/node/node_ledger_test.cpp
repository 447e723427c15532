// The local node's pool ledger: a genesis file's transactions, and the validator's answer to each
// kind of request, byte for byte.
#include "node/node_ledger.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "node/base58_encode.hpp"

namespace curve_probe::node {
namespace {

using Lines = std::vector<std::string>;

// A line that holds something other than blanks becomes one transaction with its text unchanged,
// in file order. One bad line refuses the whole text: the third-line error case starts with a good
// transaction, and no part of it comes back.
TEST(NodeLedger, ReadsTheTransactionsOfAGenesisFile) {
  struct Case {
    const char* name;
    std::string text;
    std::variant<Lines, std::string> read;  // the transactions, or the refusal's text
  };
  const Case cases[] = {
      {"one a line", "{\"a\":1}\n{\"b\":2}\n", Lines{"{\"a\":1}", "{\"b\":2}"}},
      {"no last line break", "{\"a\":1}\n{\"b\":2}", Lines{"{\"a\":1}", "{\"b\":2}"}},
      {"blank lines skipped, the line's own blanks kept", "\n {\"a\": 1} \n  \t\r\n\n",
       Lines{" {\"a\": 1} "}},
      {"empty", "", Lines{}},
      {"a line that is not JSON", "{\"a\":1}\n\n{\"b\":\n",
       std::string("3: the line is not a JSON object (not JSON from column 6)")},
      {"JSON that is not an object", "[1]\n", std::string("1: the line is not a JSON object")},
      {"a number beyond a double", "{\"a\":1e400}\n",
       std::string("1: the line is not a JSON object (a number out of range)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    using Read = std::variant<Lines, std::string>;
    const auto read = genesis_transactions(c.text);
    // Both outcomes go into one variant, so a single comparison checks the kind of result and its
    // content. value() is read on success alone and error() on failure alone.
    EXPECT_EQ(read ? Read(read.value()) : Read(read.error().text()), c.read);
  }
}

// A consistency proof answers one frame that holds a LEDGER_STATUS for ledger 0, with a size from
// 0 up to but not including the node's own. The other requests tried here get the node's own
// status instead.
TEST(NodeLedger, AnswersAsAValidator) {
  const Lines transactions = {R"({"n":0})", R"({"n":1})", R"({"n":2})", R"({"n":3})", R"({"n":4})"};
  const NodeLedger whole = ledger_of(transactions);
  // The second argument keeps the first 3 of the 5 transactions, so this ledger must have the root
  // that the full tree had at size 3.
  const NodeLedger behind = ledger_of(transactions, 3);
  const MerkleTree tree(transactions);
  const std::string root = base58_encode(tree.root());
  const std::string root_of_3 = base58_encode(tree.root(3));
  // The expected answers below are built from these sizes and roots, so a mismatch ends the test
  // here instead of failing case after case.
  ASSERT_EQ(whole.size, 5);
  ASSERT_EQ(whole.root, root);
  ASSERT_EQ(behind.size, 3);
  ASSERT_EQ(behind.root, root_of_3);
  std::string proof_2_to_5;
  for (const Hash& hash : tree.consistency_proof(2)) {
    // The text is empty only before the first hash, which therefore gets a quote and no comma; two
    // hashes A and B give "A","B", as inside a JSON list.
    proof_2_to_5 += (proof_2_to_5.empty() ? "\"" : ",\"") + base58_encode(hash) + '"';
  }
  // This ledger has a size and a root but no transactions to build a tree from. That is why its
  // answer to an asker with 4 has a null old root and no hashes, though it still runs from 4 to 9.
  const NodeLedger given = given_ledger(9, root);

  // The size is passed as text and lands unquoted, as a JSON number. The blanks and the field
  // order differ from those of the answers, so the request has to be parsed, not matched as text.
  auto asking = [](const std::string& seq_no) {
    return R"({ "op": "LEDGER_STATUS", "txnSeqNo": )" + seq_no +
           R"(, "merkleRoot": null, "ledgerId": 0, "ppSeqNo": null, "viewNo": null, )"
           R"("protocolVersion": 2})";
  };
  // The answers are compared as text, so the order of the fields and the absence of blanks are
  // part of what is expected.
  auto status = [](std::int64_t size, const std::string& ledger_root) {
    return R"({"op":"LEDGER_STATUS","ledgerId":0,"txnSeqNo":)" + std::to_string(size) +
           R"(,"merkleRoot":")" + ledger_root +
           R"(","viewNo":null,"ppSeqNo":null,"protocolVersion":2})";
  };
  struct Case {
    const char* name;
    // The ledgers are held by reference and are declared before the cases, so they outlive them.
    const NodeLedger& ledger;
    // One string per frame; the last case sends two, and is answered with the status even though
    // either frame alone would earn a proof.
    Lines request;
    std::string answer;
  };
  const Case cases[] = {
      {"the probe's request",
       whole,
       {asking("0")},
       R"({"op":"CONSISTENCY_PROOF","ledgerId":0,"seqNoStart":0,"seqNoEnd":5,"viewNo":null,)"
       R"("ppSeqNo":null,"oldMerkleRoot":null,"newMerkleRoot":")" +
           root + R"(","hashes":[]})"},
      {"an asker with 2 of 5",
       whole,
       {asking("2")},
       R"({"op":"CONSISTENCY_PROOF","ledgerId":0,"seqNoStart":2,"seqNoEnd":5,"viewNo":null,)"
       R"("ppSeqNo":null,"oldMerkleRoot":")" +
           base58_encode(tree.root(2)) + R"(","newMerkleRoot":")" + root + R"(","hashes":[)" +
           proof_2_to_5 + "]}"},
      {"a node behind",
       behind,
       {asking("0")},
       R"({"op":"CONSISTENCY_PROOF","ledgerId":0,"seqNoStart":0,"seqNoEnd":3,"viewNo":null,)"
       R"("ppSeqNo":null,"oldMerkleRoot":null,"newMerkleRoot":")" +
           root_of_3 + R"(","hashes":[]})"},
      {"a ledger known by size and root, to an asker with some",
       given,
       {asking("4")},
       R"({"op":"CONSISTENCY_PROOF","ledgerId":0,"seqNoStart":4,"seqNoEnd":9,"viewNo":null,)"
       R"("ppSeqNo":null,"oldMerkleRoot":null,"newMerkleRoot":")" +
           root + R"(","hashes":[]})"},
      {"an asker as far", whole, {asking("5")}, status(5, root)},
      {"an asker further", whole, {asking("6")}, status(5, root)},
      {"another ledger",
       whole,
       {R"({"op":"LEDGER_STATUS","ledgerId":1,"txnSeqNo":0})"},
       status(5, root)},
      {"a negative size",
       whole,
       {R"({"op":"LEDGER_STATUS","ledgerId":0,"txnSeqNo":-1})"},
       status(5, root)},
      {"another message",
       whole,
       {R"({"op":"CATCHUP_REQ","ledgerId":0,"txnSeqNo":0})"},
       status(5, root)},
      {"not JSON", whole, {"ping"}, status(5, root)},
      {"two frames", whole, {asking("0"), asking("0")}, status(5, root)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ledger_answer(c.ledger, c.request), c.answer);
  }
}

// What counts is the decoded size: the text must be base58 for exactly 32 bytes.
TEST(NodeLedger, TellsARootText) {
  // The length of the text cannot decide it. In base58, 32 bytes take from 32 characters (all
  // zeros) to 44 (all 0xFF); the 31 bytes here take 43 and the 33 bytes take 44, both within that
  // range.
  const std::vector<std::uint8_t> zeros(32, 0), ones(32, 0xFF), short_hash(31, 0xFF),
      long_hash(33, 1);
  struct Case {
    std::string text;
    bool root;
  };
  // A leading "1" stands for one more zero byte, which makes 33 bytes, and "0" is not in the
  // base58 alphabet at all.
  const Case cases[] = {
      {base58_encode(zeros), true},
      {base58_encode(ones), true},
      {base58_encode(short_hash), false},
      {base58_encode(long_hash), false},
      {"1" + base58_encode(ones), false},
      {base58_encode(ones) + "0", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_root_text(c.text), c.root);
  }
}

}  // namespace
}  // namespace curve_probe::node
