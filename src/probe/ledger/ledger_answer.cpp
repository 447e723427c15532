// Reading a node's answer as what it says of its pool ledger.
#include "probe/ledger/ledger_answer.hpp"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "keys/base58.hpp"

namespace curve_probe {
namespace {

using nlohmann::json;

// A whole, non-negative number that fits in int64. The parser keeps "12" as an integer and
// "12.0", "1e3" or a number past the uint64 range as a floating one, which is no size.
std::optional<std::int64_t> count_of(const json& value) {
  if (value.is_number_unsigned()) {
    const auto count = value.get<std::uint64_t>();
    if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return {};
    return static_cast<std::int64_t>(count);
  }
  if (value.is_number_integer()) {
    const auto count = value.get<std::int64_t>();
    if (count < 0) return {};
    return count;
  }
  return {};
}

// A member that may be absent or null (none, which is a value), or else must be a count: the
// outer nothing means the answer is none of ours.
std::optional<std::optional<std::int64_t>> optional_count(const json& answer, const char* name) {
  const auto found = answer.find(name);
  if (found == answer.end() || found->is_null()) return std::optional<std::int64_t>{};
  const auto count = count_of(*found);
  if (!count) return {};
  return std::optional<std::int64_t>{*count};
}

bool is_root(const json& value) {
  if (!value.is_string()) return false;
  const auto bytes = base58_decode(value.get_ref<const std::string&>());
  return bytes && bytes.value().size() == 32;
}

}  // namespace

std::optional<PoolLedger> read_ledger_answer(std::span<const std::string_view> frames) {
  if (frames.size() != 1 || frames.front().size() > LEDGER_ANSWER_BYTES) return {};
  // JSON has no place for a NUL, and the parser would take one for the end of the text.
  if (frames.front().find('\0') != std::string_view::npos) return {};
  const json answer = json::parse(frames.front(), nullptr, /*allow_exceptions=*/false);
  if (!answer.is_object()) return {};  // a parse error gives a discarded value, no object

  const auto op = answer.find("op");
  if (op == answer.end() || !op->is_string()) return {};
  const std::string& message = op->get_ref<const std::string&>();
  const char* size_name = nullptr;
  const char* root_name = nullptr;
  if (message == "CONSISTENCY_PROOF") {
    size_name = "seqNoEnd";
    root_name = "newMerkleRoot";
  } else if (message == "LEDGER_STATUS") {
    size_name = "txnSeqNo";
    root_name = "merkleRoot";
  } else {
    return {};
  }

  const auto id = answer.find("ledgerId");
  if (id == answer.end() || count_of(*id) != std::int64_t{0}) return {};
  const auto size = answer.find(size_name);
  if (size == answer.end()) return {};
  const auto count = count_of(*size);
  const auto root = answer.find(root_name);
  if (!count || root == answer.end() || !is_root(*root)) return {};
  const auto view_no = optional_count(answer, "viewNo");
  const auto pp_seq_no = optional_count(answer, "ppSeqNo");
  if (!view_no || !pp_seq_no) return {};

  return PoolLedger{.message = message,
                    .id = 0,
                    .size = *count,
                    .root = root->get<std::string>(),
                    .view_no = *view_no,
                    .pp_seq_no = *pp_seq_no};
}

}  // namespace curve_probe
