// Base64 as RFC 4648 gives it (standard alphabet, "=" padding), for the socket identity.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace curve_probe {

// The base64 text of `bytes`: 4 characters per 3 bytes, the last group padded with "=".
std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace curve_probe
