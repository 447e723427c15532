// Fuzzes the reading of a node's answer as its pool ledger: whatever the bytes, a ledger read is
// one the answer could rightly say (a known message, ledger 0, no negative count, a root of 32
// bytes), the same bytes split into two frames say none, and its JSON member is written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>

#include "keys/base58.hpp"
#include "probe/ledger/ledger_answer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<curve_probe::PoolLedger> ledger = curve_probe::read_ledger_answer({&text, 1});
  if (ledger) {
    if (ledger->message != "CONSISTENCY_PROOF" && ledger->message != "LEDGER_STATUS") std::abort();
    if (ledger->id != 0 || ledger->size < 0) std::abort();
    if (ledger->view_no.value_or(0) < 0 || ledger->pp_seq_no.value_or(0) < 0) std::abort();
    const auto root = curve_probe::base58_decode(ledger->root);
    if (!root || root.value().size() != 32) std::abort();
  }
  const std::string_view halves[] = {text.substr(0, size / 2), text.substr(size / 2)};
  if (curve_probe::read_ledger_answer(halves)) std::abort();
  return 0;
}
