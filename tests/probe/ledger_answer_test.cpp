// Reading a node's answer as its pool ledger: both messages a validator sends, and every kind of
// answer that says no ledger, which must be nothing rather than a wrong ledger or a crash.
#include "probe/ledger/ledger_answer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node/base58_encode.hpp"
#include "node/local_node.hpp"

namespace curve_probe {
namespace {

// Gives the base58 text of a hash of any length, so that a root can be well-formed base58 and
// still be wrong in size, such as 31 or 33 bytes instead of 32.
std::string root_of(std::size_t bytes, std::uint8_t fill = 0xA7) {
  const std::vector<std::uint8_t> hash(bytes, fill);
  return node::base58_encode(hash);
}

// A consistency proof as a validator sends it, with `members` put in its place.
std::string proof(const std::string& members) {
  // The members are pasted in as raw JSON between two commas, so they must be one or more whole
  // members with no comma at either end. Their values are not checked, which lets a case put in a
  // wrong type.
  return R"({"op": "CONSISTENCY_PROOF", "ledgerId": 0, "seqNoStart": 0, )" + members +
         R"(, "oldMerkleRoot": null, "hashes": []})";
}

// The ledger id is JSON text too: "0" writes the number 0, while a value with its own quotes
// writes a string, which the reader must refuse.
std::string status(const std::string& members, const std::string& ledger_id = "0") {
  return R"({"op": "LEDGER_STATUS", "ledgerId": )" + ledger_id + ", " + members +
         R"(, "protocolVersion": 2})";
}

// A refused case differs from an accepted answer in as little as possible, so that its refusal can
// be put down to the one thing its name says.
TEST(LedgerAnswer, ReadsBothMessagesAndRefusesEverythingElse) {
  const std::string root = root_of(32);
  const std::string zero_root = root_of(32, 0);  // 32 "1"s: leading zero bytes count
  const std::string quoted_root = '"' + root + '"';
  // Besides being a case of its own, this is the sound message that the framing cases cut, pad,
  // wrap or split with a NUL. If it stopped being readable, those refusals would pass for the
  // wrong reason.
  const std::string proof_of_12 = proof(R"("seqNoEnd": 12, "viewNo": 3, "ppSeqNo": 41, )"
                                        R"("newMerkleRoot": )" +
                                        quoted_root);
  // These three helpers vary one part each, the size, the root or the view fields, and keep the
  // rest valid. The argument is raw JSON, so "7.0", "null" and quoted text reach the reader
  // exactly as written.
  auto sized = [&](const std::string& size) {
    return status(R"("txnSeqNo": )" + size + R"(, "merkleRoot": )" + quoted_root);
  };
  auto rooted = [&](const std::string& root_value) {
    return status(R"("txnSeqNo": 7, "merkleRoot": )" + root_value);
  };
  auto viewed = [&](const std::string& view_members) {
    return status(R"("txnSeqNo": 7, "merkleRoot": )" + quoted_root + ", " + view_members);
  };
  // The ledger id is fixed at 0, the pool ledger. The root comes last here but fourth in the
  // braces, before the view number and pp_seq_no.
  auto of = [&](const char* message, std::int64_t size, std::optional<std::int64_t> view_no,
                std::optional<std::int64_t> pp_seq_no, const std::string& ledger_root) {
    return PoolLedger{message, 0, size, ledger_root, view_no, pp_seq_no};
  };
  const std::optional<PoolLedger> none;
  // What a status of size 7 without view fields must give. Absent and null view fields both become
  // empty optionals, which differ from a given 0.
  const std::optional<PoolLedger> seven = of("LEDGER_STATUS", 7, {}, {}, root);
  struct Case {
    const char* name;
    std::vector<std::string> frames;
    std::optional<PoolLedger> ledger;
  };
  // Sizes are tried on both sides of the int64 limit: 9223372036854775807 is read and one more is
  // refused. 18446744073709551616 is 2 to the 64th, where a JSON parser may fall back to a
  // floating-point number, and must be refused as well. The length bound is inclusive: padded with
  // spaces to exactly LEDGER_ANSWER_BYTES the proof is read, with one space more it is not. The
  // root outside base58 drops its first letter and gains a 0, so its length stays the same and
  // only the alphabet is at fault.
  const Case cases[] = {
      {"a consistency proof", {proof_of_12}, of("CONSISTENCY_PROOF", 12, 3, 41, root)},
      {"a ledger status, view fields null",
       {status(R"("txnSeqNo": 9, "merkleRoot": ")" + zero_root +
               R"(", "viewNo": null, "ppSeqNo": null)")},
       of("LEDGER_STATUS", 9, {}, {}, zero_root)},
      {"view fields absent", {rooted(quoted_root)}, seven},
      {"one view field given", {viewed(R"("ppSeqNo": 0)")}, of("LEDGER_STATUS", 7, {}, 0, root)},
      {"compact, members in another order",
       {R"({"merkleRoot":")" + root + R"(","txnSeqNo":7,"ledgerId":0,"op":"LEDGER_STATUS"})"},
       seven},
      {"an empty ledger", {sized("0")}, of("LEDGER_STATUS", 0, {}, {}, root)},
      {"the largest size",
       {sized("9223372036854775807")},
       of("LEDGER_STATUS", INT64_MAX, {}, {}, root)},

      {"a size past int64", {sized("9223372036854775808")}, none},
      {"a size past uint64", {sized("18446744073709551616")}, none},
      {"a negative size", {sized("-1")}, none},
      {"a fractional size", {sized("7.5")}, none},
      {"a size with a zero fraction", {sized("7.0")}, none},
      {"a size with an exponent", {sized("7e0")}, none},
      {"a size as text", {sized(R"("7")")}, none},
      {"a null size", {sized("null")}, none},
      {"no size", {status(R"("merkleRoot": )" + quoted_root)}, none},
      {"the other message's size",
       {proof(R"("txnSeqNo": 12, "newMerkleRoot": )" + quoted_root)},
       none},

      {"a root of 31 bytes", {rooted('"' + root_of(31) + '"')}, none},
      {"a root of 33 bytes", {rooted('"' + root_of(33) + '"')}, none},
      {"a root with a letter outside base58", {rooted('"' + root.substr(1) + "0\"")}, none},
      {"an empty root", {rooted(R"("")")}, none},
      {"a null root", {rooted("null")}, none},
      {"a root as a number", {rooted("12")}, none},
      {"no root", {status(R"("txnSeqNo": 7)")}, none},

      {"a view number as text", {viewed(R"("viewNo": "3")")}, none},
      {"a negative pp_seq_no", {viewed(R"("ppSeqNo": -1)")}, none},
      {"a fractional view number", {viewed(R"("viewNo": 0.5)")}, none},
      {"a view number as an object", {viewed(R"("viewNo": {})")}, none},

      {"another ledger", {status(R"("txnSeqNo": 7, "merkleRoot": )" + quoted_root, "1")}, none},
      {"ledger 0 as text",
       {status(R"("txnSeqNo": 7, "merkleRoot": )" + quoted_root, R"("0")")},
       none},
      {"no ledger id",
       {R"({"op": "LEDGER_STATUS", "txnSeqNo": 7, "merkleRoot": )" + quoted_root + "}"},
       none},
      {"another message",
       {R"({"op": "PROPAGATE", "ledgerId": 0, "txnSeqNo": 7, "merkleRoot": )" + quoted_root + "}"},
       none},
      {"no op", {R"({"ledgerId": 0, "txnSeqNo": 7, "merkleRoot": )" + quoted_root + "}"}, none},
      {"the op in lower case",
       {R"({"op": "ledger_status", "ledgerId": 0, "txnSeqNo": 7, "merkleRoot": )" + quoted_root +
        "}"},
       none},

      {"the local node's plain answer", {std::string(node::ANSWER_TEXT)}, none},
      {"not JSON", {"pong"}, none},
      {"an empty frame", {""}, none},
      {"JSON that is not an object", {"[" + proof_of_12 + "]"}, none},
      {"a JSON text", {R"("LEDGER_STATUS")"}, none},
      {"cut off", {proof_of_12.substr(0, proof_of_12.size() - 1)}, none},
      {"followed by more", {proof_of_12 + " {}"}, none},
      {"followed by a NUL and more", {proof_of_12 + std::string(1, '\0') + "garbage"}, none},
      {"a NUL inside",
       {proof_of_12.substr(0, 5) + std::string(1, '\0') + proof_of_12.substr(5)},
       none},
      {"two frames", {proof_of_12, proof_of_12}, none},
      {"no frame", {}, none},
      {"at the length bound",
       {proof_of_12 + std::string(LEDGER_ANSWER_BYTES - proof_of_12.size(), ' ')},
       of("CONSISTENCY_PROOF", 12, 3, 41, root)},
      {"past the length bound",
       {proof_of_12 + std::string(LEDGER_ANSWER_BYTES + 1 - proof_of_12.size(), ' ')},
       none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The views point into the case's own strings, which outlive the call. Each carries its
    // length, so a frame with a NUL inside reaches the reader whole instead of ending at the NUL.
    const std::vector<std::string_view> frames(c.frames.begin(), c.frames.end());
    const std::optional<PoolLedger> ledger = read_ledger_answer(frames);
    // Checked apart from the contents so that a failure tells a wrong refusal from a wrong value.
    // The frame is printed to help, with a guard for the case that has none.
    EXPECT_EQ(ledger.has_value(), c.ledger.has_value()) << (c.frames.empty() ? "" : c.frames[0]);
    // Two empty optionals compare equal, so this one line serves the refused cases too.
    EXPECT_TRUE(ledger == c.ledger);
  }
}

}  // namespace
}  // namespace curve_probe
