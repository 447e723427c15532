// The local node's pool ledger and its validator's answers.
#include "node/node_ledger.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "node/base58_encode.hpp"

namespace curve_probe::node {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::string text_of(const Hash& hash) { return base58_encode(hash); }

// The asker's txnSeqNo, where the request is a LEDGER_STATUS for ledger 0 that gives one.
std::optional<std::int64_t> asked_size(std::span<const std::string> frames) {
  // An empty result means "not a question we can prove from", and ledger_answer() then replies
  // with the node's own status. Parsing without exceptions keeps a malformed request from
  // throwing: it yields a discarded value, which is not an object.
  if (frames.size() != 1) return {};
  const json request = json::parse(frames.front(), nullptr, /*allow_exceptions=*/false);
  if (!request.is_object() || request.value("op", json()) != "LEDGER_STATUS" ||
      request.value("ledgerId", json()) != 0) {
    return {};
  }
  const json seq_no = request.value("txnSeqNo", json());
  // A number above the int64 range turns negative in the conversion, so this test refuses it too.
  if (!seq_no.is_number_integer() || seq_no.get<std::int64_t>() < 0) return {};
  return seq_no.get<std::int64_t>();
}

bool is_blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

// What keeps `line` (its number `line_number`) from being a JSON object, if anything.
std::optional<GenesisLineError> not_an_object(std::string_view line, std::size_t line_number) {
  json parsed;
  try {
    parsed = json::parse(line);
  } catch (const json::parse_error& error) {
    // The column is the parser's byte position, raised to at least 1 because columns count from 1.
    return GenesisLineError{line_number, GenesisLineError::Kind::NotJson,
                            std::max<std::size_t>(error.byte, 1)};
  } catch (const json::exception&) {
    // Must follow the parse_error handler, which is the more derived type and would otherwise be
    // caught here without its column.
    return GenesisLineError{line_number, GenesisLineError::Kind::NumberOutOfRange, 0};
  }
  if (!parsed.is_object()) {
    return GenesisLineError{line_number, GenesisLineError::Kind::NotAnObject, 0};
  }
  return std::nullopt;
}

}  // namespace

NodeLedger ledger_of(std::span<const std::string> transactions, std::optional<std::size_t> size) {
  // A `size` beyond the transactions is cut to their number; a caller that wants this refused must
  // check first.
  const std::size_t count = std::min(size.value_or(transactions.size()), transactions.size());
  NodeLedger ledger;
  ledger.tree = MerkleTree(transactions.first(count));
  ledger.size = static_cast<std::int64_t>(count);
  ledger.root = text_of(ledger.tree.root());
  // Set even for an empty ledger; it lets ledger_answer() ask the tree for older roots and proofs.
  ledger.has_transactions = true;
  return ledger;
}

// Leaves `has_transactions` false and the tree empty, so answers built from this ledger carry a
// null old root and no hashes.
NodeLedger given_ledger(std::int64_t size, std::string root) {
  NodeLedger ledger;
  ledger.size = size;
  ledger.root = std::move(root);
  return ledger;
}

std::string GenesisLineError::text() const {
  std::string text = std::to_string(line) + ": the line is not a JSON object";
  switch (kind) {
    case Kind::NotJson:
      return text + " (not JSON from column " + std::to_string(column) + ")";
    case Kind::NumberOutOfRange:
      return text + " (a number out of range)";
    case Kind::NotAnObject:
      break;
  }
  return text;
}

Result<std::vector<std::string>, GenesisLineError> genesis_transactions(std::string_view text) {
  std::vector<std::string> transactions;
  std::size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    // A last line without a line break ends at the end of the text, and the clamp on the removal
    // below keeps it from running past that end.
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (is_blank(line)) continue;
    if (auto problem = not_an_object(line, line_number)) return Err{*problem};
    transactions.emplace_back(line);
  }
  return transactions;
}

bool is_root_text(std::string_view text) {
  constexpr std::string_view ALPHABET =
      "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  // Base-256 digits, least significant first, of the number the text spells in base 58.
  std::vector<std::uint8_t> bytes;
  // Each leading '1' stands for one whole zero byte, which the number itself cannot show; 32 of
  // them alone spell a valid root.
  std::size_t leading_zeros = 0;
  for (const char c : text) {
    const std::size_t digit = ALPHABET.find(c);
    if (digit == std::string_view::npos) return false;
    if (digit == 0 && bytes.empty()) {
      ++leading_zeros;
      continue;
    }
    // Multiplies the number so far by 58 and adds the digit, carrying from byte to byte. For "5R"
    // the digits are 4 and 24: 4 * 58 + 24 = 256, so the byte becomes 0 and the carry of 1 is
    // appended as a second byte.
    unsigned carry = static_cast<unsigned>(digit);
    for (std::uint8_t& byte : bytes) {
      carry += static_cast<unsigned>(byte) * 58U;
      byte = static_cast<std::uint8_t>(carry & 0xFFU);
      carry >>= 8U;
    }
    while (carry != 0) {
      bytes.push_back(static_cast<std::uint8_t>(carry & 0xFFU));
      carry >>= 8U;
    }
    // The byte count never shrinks, so stopping here loses nothing and bounds the work on a long
    // text.
    if (leading_zeros + bytes.size() > 32) return false;
  }
  return leading_zeros + bytes.size() == 32;
}

std::string ledger_answer(const NodeLedger& ledger, std::span<const std::string> frames) {
  const auto asked = asked_size(frames);
  // An asker that is behind gets a proof: with 5 transactions here, asking at 3 gives seqNoStart 3
  // and seqNoEnd 5. At 5 or more it gets the status below.
  if (asked && *asked < ledger.size) {
    const auto old_size = static_cast<std::size_t>(*asked);
    // Size 0 has no earlier tree to prove from, so it is answered like a ledger without
    // transactions.
    const bool proven = ledger.has_transactions && old_size > 0;
    ordered_json hashes = ordered_json::array();
    if (proven) {
      std::vector<Hash> proof = ledger.tree.consistency_proof(old_size);
      // Flips the lowest bit of the first byte before encoding, so the altered hash is still
      // well-formed base58 of 32 bytes and only the proof's verification fails.
      if (ledger.altered_proofs && !proof.empty()) proof.front()[0] ^= 1U;
      for (const Hash& hash : proof) hashes.push_back(text_of(hash));
    }
    // ordered_json keeps the fields in the order written here; plain json would sort them by name.
    const ordered_json answer = {
        {"op", "CONSISTENCY_PROOF"},
        {"ledgerId", 0},
        {"seqNoStart", *asked},
        {"seqNoEnd", ledger.size},
        {"viewNo", nullptr},
        {"ppSeqNo", nullptr},
        {"oldMerkleRoot", proven ? ordered_json(text_of(ledger.tree.root(old_size))) : nullptr},
        {"newMerkleRoot", ledger.root},
        {"hashes", std::move(hashes)}};
    return answer.dump();
  }
  const ordered_json answer = {{"op", "LEDGER_STATUS"},   {"ledgerId", 0},
                               {"txnSeqNo", ledger.size}, {"merkleRoot", ledger.root},
                               {"viewNo", nullptr},       {"ppSeqNo", nullptr},
                               {"protocolVersion", 2}};
  return answer.dump();
}

}  // namespace curve_probe::node
