// Base58 text of a byte string, for showing the node's verification key as the probe's --dest.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace curve_probe::node {

// Encodes `bytes` with the Bitcoin alphabet. Each leading zero byte becomes one "1"; an empty
// input gives an empty text.
std::string base58_encode(std::span<const std::uint8_t> bytes);

}  // namespace curve_probe::node
