// The client key pair: a real Curve25519 pair, fresh each time, its secret half wiped.
#include "probe/connection/client_key_pair.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstdint>

namespace curve_probe {
namespace {

// What a wiped secret key must equal, byte for byte.
constexpr std::array<std::uint8_t, 32> ZERO{};

TEST(ClientKeyPair, PublicKeyBelongsToSecretKey) {
  auto generated = ClientKeyPair::generate();
  ASSERT_TRUE(generated);
  const ClientKeyPair& pair = generated.value();
  std::array<std::uint8_t, 32> derived{};
  // Multiplying the curve's base point by the secret key gives the public key that belongs to it,
  // so swapped or damaged halves cannot match.
  ASSERT_EQ(crypto_scalarmult_base(derived.data(), pair.secret_key.data()), 0);
  EXPECT_EQ(derived, pair.public_key) << "keys decoded into the wrong fields";
  EXPECT_NE(pair.secret_key, ZERO);
}

TEST(ClientKeyPair, EveryPairIsFresh) {
  auto a = ClientKeyPair::generate();
  auto b = ClientKeyPair::generate();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.value().public_key, b.value().public_key);
  EXPECT_NE(a.value().secret_key, b.value().secret_key);
}

TEST(ClientKeyPair, SecretKeyIsWipedOnRequestAndWhenMovedFrom) {
  auto generated = ClientKeyPair::generate();
  ASSERT_TRUE(generated);
  ClientKeyPair pair = std::move(generated).value();
  // Both halves are copied before the move, because the source's secret is gone afterwards and
  // there would be nothing to compare with.
  const auto public_key = pair.public_key;
  const auto secret_key = pair.secret_key;

  // The move has to take the secret over before it wipes the source; in the other order `moved`
  // would hold zeros.
  ClientKeyPair moved(std::move(pair));
  EXPECT_EQ(pair.secret_key, ZERO);  // NOLINT(bugprone-use-after-move): checking the moved-from
  EXPECT_EQ(moved.secret_key, secret_key);
  EXPECT_EQ(moved.public_key, public_key);

  // Wiping touches the secret half alone; the public key stays usable.
  moved.wipe_secret_key();
  EXPECT_EQ(moved.secret_key, ZERO);
  EXPECT_EQ(moved.public_key, public_key);
}

}  // namespace
}  // namespace curve_probe
