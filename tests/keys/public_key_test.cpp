// The key types' length rule and the Ed25519-to-Curve25519 conversion, checked against libsodium's
// own secret-key path.
#include "keys/public_key.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <vector>

namespace curve_probe {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Both key types must take exactly 32 bytes and refuse other lengths with this one text, which a
// shared template checks for each. The conversion is then tested from two sides: keys made from
// fixed seeds must give the point that libsodium reaches through the secret key, and points that
// libsodium refuses must come back as errors. The tests that use libsodium call sodium_init first.
constexpr char LENGTH_DISPLAY[] =
    "Error: Invalid structure\n"
    "  Caused by: Invalid bytes for \"PublicKey\"\n";

// Neighbouring bytes differ, so a key stored shifted or reversed would not compare equal. The
// longest input, 64 bytes, ends at 0xDF and does not wrap.
Bytes counting_bytes(std::size_t length) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
  return bytes;
}

template <typename Key>
void expect_length_rule() {
  // The empty input, the direct neighbours of 32 and its double: a key that is too long is
  // refused, not cut.
  for (const std::size_t length : {0U, 1U, 31U, 33U, 64U}) {
    SCOPED_TRACE(::testing::Message() << "length " << length);
    const auto key = Key::from_bytes(counting_bytes(length));
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().display_string(), LENGTH_DISPLAY);
  }
  const Bytes exact = counting_bytes(32);
  const auto key = Key::from_bytes(exact);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(Bytes(key.value().bytes().begin(), key.value().bytes().end()), exact);
}

TEST(PublicKey, Ed25519KeyTakesExactly32Bytes) { expect_length_rule<ed25519::PublicKey>(); }

TEST(PublicKey, Curve25519KeyTakesExactly32Bytes) { expect_length_rule<curve25519::PublicKey>(); }

struct KeyPair {
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key{};
};

// Only the first seed byte varies and the rest is fixed, so the same number gives the same pair on
// every run.
KeyPair key_pair_from_seed(std::uint8_t first_seed_byte) {
  std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{};
  seed.fill(0x5A);
  seed[0] = first_seed_byte;
  KeyPair pair;
  crypto_sign_seed_keypair(pair.public_key.data(), pair.secret_key.data(), seed.data());
  return pair;
}

// The X25519 public key reached from the secret side: Ed25519 secret key to X25519 scalar, times
// the base point.
std::array<std::uint8_t, 32> curve_key_from_secret(const KeyPair& pair) {
  std::array<std::uint8_t, crypto_scalarmult_curve25519_BYTES> scalar{};
  std::array<std::uint8_t, crypto_scalarmult_curve25519_BYTES> point{};
  EXPECT_EQ(crypto_sign_ed25519_sk_to_curve25519(scalar.data(), pair.secret_key.data()), 0);
  EXPECT_EQ(crypto_scalarmult_curve25519_base(point.data(), scalar.data()), 0);
  return point;
}

TEST(PublicKey, ConversionMatchesTheSecretKeyPath) {
  // sodium_init returns 1 when the library is already initialised, so only a negative value is a
  // failure.
  ASSERT_GE(sodium_init(), 0);
  constexpr std::uint8_t seeds[] = {0x00, 0x01, 0x7F, 0xFF};
  for (const std::uint8_t seed : seeds) {
    SCOPED_TRACE(::testing::Message() << "seed byte " << int{seed});
    const KeyPair pair = key_pair_from_seed(seed);
    const auto node_key = ed25519::PublicKey::from_bytes(pair.public_key);
    ASSERT_TRUE(node_key.has_value());
    const auto converted = to_curve25519(node_key.value());
    ASSERT_TRUE(converted.has_value()) << converted.error().debug_string();
    // The public key is converted on one side, and the scalar behind it is multiplied by the base
    // point on the other. Both describe the same point, so they must agree in every byte.
    EXPECT_EQ(converted.value().bytes(), curve_key_from_secret(pair));
  }
}

// libsodium refuses small-order points, encodings that are no curve point, and points with a
// torsion component (outside the prime-order subgroup).
TEST(PublicKey, ConversionRefusesKeysLibsodiumRejects) {
  ASSERT_GE(sodium_init(), 0);
  std::array<std::uint8_t, 32> zeros{};  // small order (4)
  // The encoding holds y with its lowest byte first, so this is y = 1, the neutral element.
  std::array<std::uint8_t, 32> identity{};
  identity[0] = 1;
  std::array<std::uint8_t, 32> off_curve{};  // y = 2 has no x on the curve
  off_curve[0] = 2;
  std::array<std::uint8_t, 32> with_torsion{};
  // An honest public key plus the order-4 point is still on the curve, so the addition succeeds,
  // but the sum has left the prime-order subgroup.
  ASSERT_EQ(crypto_core_ed25519_add(with_torsion.data(), key_pair_from_seed(1).public_key.data(),
                                    zeros.data()),
            0);
  const std::array<std::uint8_t, 32>* refused[] = {&zeros, &identity, &off_curve, &with_torsion};
  for (std::size_t i = 0; i < std::size(refused); ++i) {
    SCOPED_TRACE(::testing::Message() << "refused key " << i);
    const auto node_key = ed25519::PublicKey::from_bytes(*refused[i]);
    // from_bytes looks at the length alone and must accept these keys; the refusal has to come
    // from the conversion.
    ASSERT_TRUE(node_key.has_value());
    const auto converted = to_curve25519(node_key.value());
    ASSERT_FALSE(converted.has_value());
    // rfind from position 0 is a test for the start of the text, so the causes below the first
    // line are left open.
    EXPECT_EQ(converted.error().display_string().rfind("Error: Invalid structure\n", 0), 0U);
  }
}

}  // namespace
}  // namespace curve_probe
