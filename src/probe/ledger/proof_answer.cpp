// Reading a consistency proof from a node's answer.
#include "probe/ledger/proof_answer.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "keys/base58.hpp"

namespace curve_probe {
namespace {

using nlohmann::json;

// Turns one answer text into a ConsistencyProof, or into nothing at the first member that does not
// fit. read_proof_answer checks the message kind and ledger, then the sizes, roots and hash list,
// using count_in and hash_of to convert members. Only the form is checked here, not whether the
// hashes lead to the roots.
std::optional<std::int64_t> count_in(const json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end()) return {};
  if (found->is_number_unsigned()) {
    const auto count = found->get<std::uint64_t>();
    if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return {};
    return static_cast<std::int64_t>(count);
  }
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    return found->get<std::int64_t>();
  }
  return {};
}

std::optional<MerkleHash> hash_of(const json& value) {
  if (!value.is_string()) return {};
  const auto bytes = base58_decode(value.get_ref<const std::string&>());
  // The length must be settled before the copy, which writes into a fixed 32-byte array.
  if (!bytes || bytes.value().size() != MerkleHash{}.size()) return {};
  MerkleHash hash{};
  std::copy(bytes.value().begin(), bytes.value().end(), hash.begin());
  return hash;
}

}  // namespace

std::optional<ConsistencyProof> read_proof_answer(std::string_view answer) {
  if (answer.find('\0') != std::string_view::npos) return {};
  const json proof = json::parse(answer, nullptr, /*allow_exceptions=*/false);
  if (!proof.is_object()) return {};
  // The null default makes an absent "op" compare unequal; value() needs an object, hence the test
  // before it.
  if (proof.value("op", json()) != "CONSISTENCY_PROOF") return {};
  if (count_in(proof, "ledgerId") != std::int64_t{0}) return {};
  const auto old_size = count_in(proof, "seqNoStart");
  const auto new_size = count_in(proof, "seqNoEnd");
  if (!old_size || !new_size || *old_size > *new_size) return {};

  ConsistencyProof read;
  read.old_size = *old_size;
  read.new_size = *new_size;
  const json old_root = proof.value("oldMerkleRoot", json());
  // Null and absent look the same here, and both pass only for size 0; any other size needs a real
  // root.
  if (old_root.is_null() && *old_size == 0) {
    read.old_root = empty_tree_root();
  } else if (const auto hash = hash_of(old_root)) {
    read.old_root = *hash;
  } else {
    return {};
  }
  const auto new_root = hash_of(proof.value("newMerkleRoot", json()));
  if (!new_root) return {};
  read.new_root = *new_root;
  const auto hashes = proof.find("hashes");
  // The count is bounded before any hash is decoded, so a long list costs no base58 work.
  if (hashes == proof.end() || !hashes->is_array() || hashes->size() > MOST_PROOF_HASHES) return {};
  for (const json& value : *hashes) {
    const auto hash = hash_of(value);
    if (!hash) return {};
    read.hashes.push_back(*hash);
  }
  return read;
}

}  // namespace curve_probe
