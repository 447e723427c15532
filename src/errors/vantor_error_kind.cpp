// Display texts of the error kinds.
#include "errors/vantor_error_kind.hpp"

#include <array>
#include <string_view>

namespace curve_probe {
namespace {

// Indexed by kind number. The entry of InvalidParameter is the part before the parameter.
constexpr std::array<std::string_view, VantorErrorKind::COUNT> DISPLAY_TEXTS = {
    "Invalid library state",
    "Invalid structure",
    "Invalid parameter ",
    "IO error",
    "Duplicated master secret",
    "Proof rejected",
    "Revocation registry is full",
    "Invalid revocation id",
    "Credential revoked",
    "Credential definition already exists",
    "No consensus",
    "Invalid transaction",
    "Item not found on ledger",
    "Pool not created",
    "Invalid pool handle",
    "Pool work terminated",
    "Pool timeout",
    "Pool ledger config already exists",
    "Pool Genesis Transactions are not compatible with Protocol version",
    "Unknown crypto",
    "Invalid wallet handle was passed",
    "Unknown wallet storage type",
    "Wallet storage type already registered",
    "Wallet with this name already exists",
    "Wallet not found",
    "Wallet already opened",
    "Wallet security error",
    "Wallet encoding error",
    "Wallet storage error occurred",
    "Wallet encryption error",
    "Wallet item not found",
    "Wallet item already exists",
    "Wallet query error",
    "DID already exists",
    "Unknown payment method type",
    "No method were scraped from inputs/outputs or more than one were scraped",
    "Payment insufficient funds on inputs",
    "Payment Source does not exist",
    "Payment operation not supported",
    "Payment extra funds",
    "The transaction is not allowed to a requester",
};

}  // namespace

std::string VantorErrorKind::display_text() const {
  // A code outside the enumeration can only come from a cast; show it rather than read past the
  // table.
  if (code >= COUNT)
    return "Unknown error kind " + std::to_string(static_cast<std::uint32_t>(code));
  std::string text(DISPLAY_TEXTS[code]);
  if (code == InvalidParameter) text += std::to_string(parameter);
  return text;
}

}  // namespace curve_probe
