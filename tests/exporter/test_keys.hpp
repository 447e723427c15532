// Verification keys for tests that need a well-formed dest without a node behind it.
#pragma once

#include <cstdint>
#include <string>

#include "node/base58_encode.hpp"
#include "node/node_keys.hpp"
#include "required.hpp"

namespace curve_probe::exporter {

// The base58 verification key of the Ed25519 pair made from a seed of 32 bytes `seed_byte`.
inline std::string test_dest(std::uint8_t seed_byte) {
  node::Key32 seed{};
  seed.fill(seed_byte);
  const node::NodeKeys keys = testing::required(node::NodeKeys::derive(seed));
  return node::base58_encode(keys.ed25519_public());
}

}  // namespace curve_probe::exporter
