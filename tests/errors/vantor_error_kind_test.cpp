// The numbers and display texts of the error kinds.
#include "errors/vantor_error_kind.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace curve_probe {
namespace {

// Pins the number and the display text of the error kinds, so that renumbering a kind or rewording
// its text fails a test. The first test walks a table with one row per kind and builds each kind
// from its code alone. The second gives kinds an explicit parameter and checks that
// InvalidParameter prints it while IoError ignores it.
TEST(VantorErrorKind, EveryKindHasItsNumberAndText) {
  using K = VantorErrorKind;
  struct Case {
    K::Code code;
    std::uint32_t number;
    std::string_view text;
  };
  constexpr Case CASES[] = {
      {K::InvalidLibraryState, 0, "Invalid library state"},
      {K::InvalidStructure, 1, "Invalid structure"},
      {K::InvalidParameter, 2, "Invalid parameter 0"},
      {K::IoError, 3, "IO error"},
      {K::DuplicatedMasterSecret, 4, "Duplicated master secret"},
      {K::ProofRejected, 5, "Proof rejected"},
      {K::RevocationRegistryFull, 6, "Revocation registry is full"},
      {K::InvalidRevocationId, 7, "Invalid revocation id"},
      {K::CredentialRevoked, 8, "Credential revoked"},
      {K::CredentialDefinitionExists, 9, "Credential definition already exists"},
      {K::NoConsensus, 10, "No consensus"},
      {K::InvalidTransaction, 11, "Invalid transaction"},
      {K::LedgerItemNotFound, 12, "Item not found on ledger"},
      {K::PoolNotCreated, 13, "Pool not created"},
      {K::InvalidPoolHandle, 14, "Invalid pool handle"},
      {K::PoolWorkTerminated, 15, "Pool work terminated"},
      {K::PoolTimeout, 16, "Pool timeout"},
      {K::PoolLedgerConfigExists, 17, "Pool ledger config already exists"},
      {K::PoolProtocolVersionMismatch, 18,
       "Pool Genesis Transactions are not compatible with Protocol version"},
      {K::UnknownCrypto, 19, "Unknown crypto"},
      {K::InvalidWalletHandle, 20, "Invalid wallet handle was passed"},
      {K::UnknownWalletStorageType, 21, "Unknown wallet storage type"},
      {K::WalletStorageTypeRegistered, 22, "Wallet storage type already registered"},
      {K::WalletNameExists, 23, "Wallet with this name already exists"},
      {K::WalletNotFound, 24, "Wallet not found"},
      {K::WalletAlreadyOpened, 25, "Wallet already opened"},
      {K::WalletSecurityError, 26, "Wallet security error"},
      {K::WalletEncodingError, 27, "Wallet encoding error"},
      {K::WalletStorageError, 28, "Wallet storage error occurred"},
      {K::WalletEncryptionError, 29, "Wallet encryption error"},
      {K::WalletItemNotFound, 30, "Wallet item not found"},
      {K::WalletItemExists, 31, "Wallet item already exists"},
      {K::WalletQueryError, 32, "Wallet query error"},
      {K::DidExists, 33, "DID already exists"},
      {K::UnknownPaymentMethodType, 34, "Unknown payment method type"},
      {K::PaymentMethodAmbiguous, 35,
       "No method were scraped from inputs/outputs or more than one were scraped"},
      {K::PaymentInsufficientFunds, 36, "Payment insufficient funds on inputs"},
      {K::PaymentSourceMissing, 37, "Payment Source does not exist"},
      {K::PaymentOperationNotSupported, 38, "Payment operation not supported"},
      {K::PaymentExtraFunds, 39, "Payment extra funds"},
      {K::TransactionNotAllowed, 40, "The transaction is not allowed to a requester"},
  };
  // The rows are numbered 0 to 40, so COUNT must be 41. Adding a kind and raising COUNT stops the
  // build until the table has a row for it.
  static_assert(std::size(CASES) == K::COUNT);
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.text);
    // The number is written out in the row rather than taken from the row's position, so moving an
    // enumerator shows up here even if its text still matches.
    EXPECT_EQ(static_cast<std::uint32_t>(c.code), c.number);
    // Only the code is given, so the parameter takes its default; that is why the InvalidParameter
    // row expects "Invalid parameter 0".
    EXPECT_EQ(K{c.code}.display_text(), c.text);
  }
}

TEST(VantorErrorKind, InvalidParameterShowsItsNumberInDecimal) {
  struct Case {
    std::uint32_t parameter;
    std::string_view text;
  };
  // The rows cover the edges of decimal printing: 0 must still give a digit, 10 is the first value
  // with two digits, and 4294967295 is the largest 32-bit unsigned value, which a signed
  // conversion would show as -1.
  constexpr Case CASES[] = {
      {0, "Invalid parameter 0"},
      {7, "Invalid parameter 7"},
      {10, "Invalid parameter 10"},
      {4294967295U, "Invalid parameter 4294967295"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.text);
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // comma in the initializer would otherwise split the macro's argument.
    EXPECT_EQ((VantorErrorKind{VantorErrorKind::InvalidParameter, c.parameter}.display_text()),
              c.text);
  }
  // Only InvalidParameter shows a parameter.
  EXPECT_EQ((VantorErrorKind{VantorErrorKind::IoError, 7}.display_text()), "IO error");
}

}  // namespace
}  // namespace curve_probe
