// The kinds of failure that a VantorError names, each with its fixed display text.
#pragma once

#include <cstdint>
#include <string>

namespace curve_probe {

// A plain value, copied freely. The number of each kind is fixed (0 to 40); `parameter` means
// something only for `InvalidParameter`.
struct VantorErrorKind {
  enum Code : std::uint32_t {
    InvalidLibraryState = 0,
    InvalidStructure = 1,
    InvalidParameter = 2,
    IoError = 3,
    DuplicatedMasterSecret = 4,
    ProofRejected = 5,
    RevocationRegistryFull = 6,
    InvalidRevocationId = 7,
    CredentialRevoked = 8,
    CredentialDefinitionExists = 9,
    NoConsensus = 10,
    InvalidTransaction = 11,
    LedgerItemNotFound = 12,
    PoolNotCreated = 13,
    InvalidPoolHandle = 14,
    PoolWorkTerminated = 15,
    PoolTimeout = 16,
    PoolLedgerConfigExists = 17,
    PoolProtocolVersionMismatch = 18,
    UnknownCrypto = 19,
    InvalidWalletHandle = 20,
    UnknownWalletStorageType = 21,
    WalletStorageTypeRegistered = 22,
    WalletNameExists = 23,
    WalletNotFound = 24,
    WalletAlreadyOpened = 25,
    WalletSecurityError = 26,
    WalletEncodingError = 27,
    WalletStorageError = 28,
    WalletEncryptionError = 29,
    WalletItemNotFound = 30,
    WalletItemExists = 31,
    WalletQueryError = 32,
    DidExists = 33,
    UnknownPaymentMethodType = 34,
    PaymentMethodAmbiguous = 35,
    PaymentInsufficientFunds = 36,
    PaymentSourceMissing = 37,
    PaymentOperationNotSupported = 38,
    PaymentExtraFunds = 39,
    TransactionNotAllowed = 40,
  };
  static constexpr std::uint32_t COUNT = 41;

  Code code;
  std::uint32_t parameter = 0;  // InvalidParameter only

  // The kind's only text form, without a line break; for InvalidParameter "Invalid parameter "
  // and the parameter in decimal.
  std::string display_text() const;
};

}  // namespace curve_probe
