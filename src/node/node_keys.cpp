// Key generation and the Ed25519-to-Curve25519 conversion for the local node, over libsodium.
#include "node/node_keys.hpp"

#include <sodium.h>
#include <zmq.h>

#include <charconv>

namespace curve_probe::node {
namespace {

// The 64-byte Ed25519 secret key, wiped as soon as the Curve25519 secret is taken from it.
struct Ed25519Secret {
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> bytes{};
  Ed25519Secret() = default;
  // Runs on every way out of derive(), the failed conversion included. sodium_memzero is used
  // because a plain memset just before the bytes die may be optimised away.
  ~Ed25519Secret() { sodium_memzero(bytes.data(), bytes.size()); }
  Ed25519Secret(const Ed25519Secret&) = delete;
  Ed25519Secret& operator=(const Ed25519Secret&) = delete;
};

}  // namespace

Result<NodeKeys, NodeError> NodeKeys::derive(const std::optional<Key32>& seed) {
  static_assert(crypto_sign_PUBLICKEYBYTES == 32 && crypto_sign_SEEDBYTES == 32);
  // A repeated sodium_init gives 1, not an error, so only a negative result fails and derive() may
  // be called for several nodes in one process.
  if (sodium_init() < 0) return Err{NodeError{NodeStep::InitialisingSodium, {}, {}}};
  NodeKeys keys;
  Ed25519Secret secret;
  if (seed) {
    // The same seed gives the same pair, and so the same dest, at each start.
    crypto_sign_seed_keypair(keys.ed25519_public_.data(), secret.bytes.data(), seed->data());
  } else {
    crypto_sign_keypair(keys.ed25519_public_.data(), secret.bytes.data());
  }
  if (crypto_sign_ed25519_pk_to_curve25519(keys.curve25519_public_.data(),
                                           keys.ed25519_public_.data()) != 0 ||
      crypto_sign_ed25519_sk_to_curve25519(keys.curve25519_secret_.data(), secret.bytes.data()) !=
          0) {
    return Err{NodeError{NodeStep::ConvertingKey, {}, {}}};  // `keys` wipes what it holds
  }
  return keys;
}

NodeKeys::NodeKeys(NodeKeys&& other) noexcept
    : ed25519_public_(other.ed25519_public_),
      curve25519_public_(other.curve25519_public_),
      curve25519_secret_(other.curve25519_secret_) {
  // Moving a std::array copies its bytes, so the source still holds the secret until it is wiped
  // here.
  sodium_memzero(other.curve25519_secret_.data(), other.curve25519_secret_.size());
}

NodeKeys::~NodeKeys() { sodium_memzero(curve25519_secret_.data(), curve25519_secret_.size()); }

std::optional<Key32> seed_from_hex(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  Key32 seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) {
    const auto byte = hex.substr(2 * i, 2);
    const char* end = byte.data() + byte.size();
    // Both digits must be consumed: "4g" stops after the 4 and is refused, as is "g4", where
    // nothing is read. The 64-digit check above keeps each pair inside `hex`.
    if (std::from_chars(byte.data(), end, seed[i], 16).ptr != end) return std::nullopt;
  }
  return seed;
}

std::string z85_of_key(std::span<const std::uint8_t, 32> key) {
  static_assert(decltype(key)::extent % 4 == 0, "Z85 encodes whole groups of four bytes");
  // 32 bytes make 8 groups of 5 characters, 40 in all, plus the terminating NUL, which the
  // returned string leaves out.
  std::array<char, 41> text{};
  (void)zmq_z85_encode(text.data(), key.data(), key.size());
  return {text.data(), 40};
}

}  // namespace curve_probe::node
