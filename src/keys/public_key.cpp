// Key construction from bytes and the Ed25519-to-Curve25519 conversion.
#include "keys/public_key.hpp"

#include <sodium.h>

#include <algorithm>
#include <string>

#include "errors/quoted.hpp"

namespace curve_probe {
namespace {

// Both key types call themselves "PublicKey" in messages.
Result<std::array<std::uint8_t, PUBLIC_KEY_LENGTH>, VantorError> key_bytes(
    std::span<const std::uint8_t> bytes) {
  if (bytes.size() != PUBLIC_KEY_LENGTH) {
    return Err{VantorError::with_message(VantorErrorKind{VantorErrorKind::InvalidStructure},
                                         "Invalid bytes for " + quoted("PublicKey"))};
  }
  std::array<std::uint8_t, PUBLIC_KEY_LENGTH> copy{};
  std::copy(bytes.begin(), bytes.end(), copy.begin());
  return copy;
}

}  // namespace

namespace ed25519 {

Result<PublicKey, VantorError> PublicKey::from_bytes(std::span<const std::uint8_t> bytes) {
  auto copy = key_bytes(bytes);
  if (!copy) return Err{std::move(copy).error()};
  return PublicKey(copy.value());
}

}  // namespace ed25519

namespace curve25519 {

Result<PublicKey, VantorError> PublicKey::from_bytes(std::span<const std::uint8_t> bytes) {
  auto copy = key_bytes(bytes);
  if (!copy) return Err{std::move(copy).error()};
  return PublicKey(copy.value());
}

}  // namespace curve25519

Result<curve25519::PublicKey, VantorError> to_curve25519(const ed25519::PublicKey& key) {
  // libsodium asks for initialisation before any use; it is idempotent and cheap after the first.
  if (sodium_init() < 0) {
    return Err{VantorError::with_message(VantorErrorKind{VantorErrorKind::InvalidStructure},
                                         "libsodium could not be initialised")};
  }
  std::array<std::uint8_t, PUBLIC_KEY_LENGTH> converted{};
  if (crypto_sign_ed25519_pk_to_curve25519(converted.data(), key.bytes().data()) != 0) {
    return Err{VantorError::with_message(
        VantorErrorKind{VantorErrorKind::InvalidStructure},
        "Ed25519 public key refused by libsodium: small order, off the curve or outside the "
        "prime-order subgroup")};
  }
  return curve25519::PublicKey::from_bytes(converted);
}

}  // namespace curve_probe
