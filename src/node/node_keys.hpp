// The node's long-term keys: an Ed25519 pair (whose public half is the --dest value) and the
// Curve25519 pair derived from it for the CURVE server.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "errors/result.hpp"
#include "node/node_error.hpp"

namespace curve_probe::node {

using Key32 = std::array<std::uint8_t, 32>;

// Holds the keys for as long as the socket set-up needs the secret; the secret bytes are wiped
// when it goes. Never copied; a move wipes the secret it leaves behind, so that only one copy
// is ever left to wipe.
class NodeKeys {
 public:
  // Makes the Ed25519 pair from `seed`, or at random without one; InitialisingSodium or
  // ConvertingKey when libsodium cannot start or refuses the key.
  static Result<NodeKeys, NodeError> derive(const std::optional<Key32>& seed);
  ~NodeKeys();
  NodeKeys(const NodeKeys&) = delete;
  NodeKeys& operator=(const NodeKeys&) = delete;
  NodeKeys(NodeKeys&& other) noexcept;
  NodeKeys& operator=(NodeKeys&&) = delete;

  const Key32& ed25519_public() const noexcept { return ed25519_public_; }
  const Key32& curve25519_public() const noexcept { return curve25519_public_; }
  std::span<const std::uint8_t, 32> curve25519_secret() const noexcept {
    return curve25519_secret_;
  }

 private:
  NodeKeys() = default;

  Key32 ed25519_public_{};
  Key32 curve25519_public_{};
  Key32 curve25519_secret_{};
};

static_assert(!std::is_copy_constructible_v<NodeKeys> &&
              std::is_nothrow_move_constructible_v<NodeKeys> &&
              !std::is_move_assignable_v<NodeKeys>);

// The seed that `hex` spells in 64 hexadecimal digits of either case, or nothing.
std::optional<Key32> seed_from_hex(std::string_view hex);

// The 40-character Z85 text of a 32-byte key (which zmq_z85_encode cannot refuse: it refuses only
// a length that is not a multiple of 4).
std::string z85_of_key(std::span<const std::uint8_t, 32> key);

}  // namespace curve_probe::node
