// The first base58 decoder, kept as the reference that the word-at-a-time one must equal: a byte
// array multiplied by 58 and added to once per digit, too slow for long texts but plain to read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "keys/base58.hpp"

namespace curve_probe::fuzz_reference {

// The decoded bytes, or the rightmost byte outside the alphabet.
inline std::variant<std::vector<std::uint8_t>, Base58Error> base58_decode(std::string_view text) {
  constexpr std::string_view ALPHABET =
      "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  for (std::size_t i = text.size(); i-- > 0;) {
    if (ALPHABET.find(text[i]) == std::string_view::npos) {
      return Base58Error{static_cast<std::uint8_t>(text[i]), i};
    }
  }
  std::size_t leading_ones = 0;
  while (leading_ones < text.size() && text[leading_ones] == ALPHABET[0]) ++leading_ones;
  std::vector<std::uint8_t> little_endian;
  for (std::size_t i = leading_ones; i < text.size(); ++i) {
    auto carry = static_cast<unsigned>(ALPHABET.find(text[i]));
    for (std::uint8_t& byte : little_endian) {
      carry += 58U * byte;
      byte = static_cast<std::uint8_t>(carry & 0xFFU);
      carry >>= 8U;
    }
    while (carry != 0) {
      little_endian.push_back(static_cast<std::uint8_t>(carry & 0xFFU));
      carry >>= 8U;
    }
  }
  std::vector<std::uint8_t> result(leading_ones, 0);
  result.insert(result.end(), little_endian.rbegin(), little_endian.rend());
  return result;
}

}  // namespace curve_probe::fuzz_reference
