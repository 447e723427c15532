// The two 32-byte public key types of key handling (the node's Ed25519 verification key and its
// Curve25519 CURVE server key) and the conversion from one to the other.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "errors/result.hpp"
#include "errors/vantor_error.hpp"

namespace curve_probe {

inline constexpr std::size_t PUBLIC_KEY_LENGTH = 32;

namespace ed25519 {

// An Ed25519 public key in its RFC 8032 encoding. Made only by `from_bytes`, so every value holds
// exactly 32 bytes; whether they form a valid point is checked only by conversion.
class PublicKey {
 public:
  // Fails with kind InvalidStructure and the message "Invalid bytes for \"PublicKey\"" unless
  // `bytes` holds exactly 32 bytes.
  static Result<PublicKey, VantorError> from_bytes(std::span<const std::uint8_t> bytes);

  const std::array<std::uint8_t, PUBLIC_KEY_LENGTH>& bytes() const noexcept { return bytes_; }

  friend bool operator==(const PublicKey&, const PublicKey&) = default;

 private:
  explicit PublicKey(const std::array<std::uint8_t, PUBLIC_KEY_LENGTH>& bytes) : bytes_(bytes) {}
  std::array<std::uint8_t, PUBLIC_KEY_LENGTH> bytes_;
};

}  // namespace ed25519

namespace curve25519 {

// A Curve25519 (X25519) public key in its RFC 7748 encoding; same rules as the Ed25519 key.
class PublicKey {
 public:
  // Fails with kind InvalidStructure and the message "Invalid bytes for \"PublicKey\"" unless
  // `bytes` holds exactly 32 bytes.
  static Result<PublicKey, VantorError> from_bytes(std::span<const std::uint8_t> bytes);

  const std::array<std::uint8_t, PUBLIC_KEY_LENGTH>& bytes() const noexcept { return bytes_; }

  friend bool operator==(const PublicKey&, const PublicKey&) = default;

 private:
  explicit PublicKey(const std::array<std::uint8_t, PUBLIC_KEY_LENGTH>& bytes) : bytes_(bytes) {}
  std::array<std::uint8_t, PUBLIC_KEY_LENGTH> bytes_;
};

}  // namespace curve25519

// Plain values: copied freely, never made from nothing.
static_assert(std::is_trivially_copyable_v<ed25519::PublicKey>);
static_assert(std::is_trivially_copyable_v<curve25519::PublicKey>);
static_assert(!std::is_default_constructible_v<ed25519::PublicKey>);
static_assert(!std::is_default_constructible_v<curve25519::PublicKey>);

// The Curve25519 public key of the same key pair, through libsodium. Fails with kind
// InvalidStructure when libsodium refuses the key (a small-order point, bytes that are no point of
// the curve, or a point outside the prime-order subgroup).
Result<curve25519::PublicKey, VantorError> to_curve25519(const ed25519::PublicKey& key);

}  // namespace curve_probe
