// Base58 encoding by repeated division of a base-256 number, kept as base-58 digits.
#include "node/base58_encode.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace curve_probe::node {
namespace {

constexpr std::string_view ALPHABET = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

}  // namespace

std::string base58_encode(std::span<const std::uint8_t> bytes) {
  const auto first_nonzero =
      std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; });
  const auto leading_zeros = static_cast<std::size_t>(first_nonzero - bytes.begin());

  // Little-endian base-58 digits of the number the remaining bytes spell in base 256.
  std::vector<std::uint8_t> digits;
  digits.reserve(bytes.size() * 138 / 100 + 1);
  for (auto it = first_nonzero; it != bytes.end(); ++it) {
    unsigned carry = *it;
    for (std::uint8_t& digit : digits) {
      carry += static_cast<unsigned>(digit) << 8U;
      digit = static_cast<std::uint8_t>(carry % 58U);
      carry /= 58U;
    }
    while (carry != 0) {
      digits.push_back(static_cast<std::uint8_t>(carry % 58U));
      carry /= 58U;
    }
  }

  std::string text(leading_zeros, ALPHABET[0]);
  text.reserve(leading_zeros + digits.size());
  // The digits were produced least significant first.
  std::reverse(digits.begin(), digits.end());
  for (const std::uint8_t digit : digits) text.push_back(ALPHABET[digit]);
  return text;
}

}  // namespace curve_probe::node
