// Base64 encoding.
#include "probe/base64.hpp"

namespace curve_probe {
namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string text;
  // Rounds up to whole groups, so 4 bytes reserve 8 characters and empty input reserves 0.
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 |
                                std::uint32_t{bytes[i + 2]};
    // Shifts bind tighter than &, so this takes the top six of the group's 24 bits.
    text.push_back(ALPHABET[group >> 18 & 63]);
    text.push_back(ALPHABET[group >> 12 & 63]);
    text.push_back(ALPHABET[group >> 6 & 63]);
    text.push_back(ALPHABET[group & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Missing low bytes stay zero and fill the last character's spare bits: 0x4D 0x61 gives
    // 0x4D6100, indices 19, 22 and 4, hence "TWE=".
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
    text.push_back(ALPHABET[group >> 18 & 63]);
    text.push_back(ALPHABET[group >> 12 & 63]);
    text.push_back(rest == 2 ? ALPHABET[group >> 6 & 63] : '=');
    text.push_back('=');
  }
  return text;
}

}  // namespace curve_probe
