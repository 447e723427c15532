// A textbook base58 encoder for tests (repeated division of the big-endian value by 58),
// independent of the decoder's multiply-and-add.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace curve_probe::testing_support {

// Leading zero bytes are counted and become one '1' each; the rest is divided by 58 until nothing
// is left, each remainder giving a digit from the lowest up. For 01 00, 256 / 58 leaves 24 ('R'),
// then 4 ('5'): "5R".
inline std::string base58_encode(std::span<const std::uint8_t> bytes) {
  constexpr std::string_view ALPHABET =
      "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  std::size_t zeros = 0;
  while (zeros < bytes.size() && bytes[zeros] == 0) ++zeros;
  std::vector<std::uint8_t> value(bytes.begin() + static_cast<std::ptrdiff_t>(zeros), bytes.end());
  std::string reversed;
  while (!value.empty()) {
    unsigned remainder = 0;
    std::vector<std::uint8_t> quotient;
    for (std::uint8_t byte : value) {
      const unsigned current = remainder * 256U + byte;
      // Leading zeros of the quotient are dropped, so the value shrinks to empty and the outer
      // loop ends.
      if (!quotient.empty() || current / 58U != 0) {
        quotient.push_back(static_cast<std::uint8_t>(current / 58U));
      }
      remainder = current % 58U;
    }
    reversed.push_back(ALPHABET[remainder]);
    value = std::move(quotient);
  }
  return std::string(zeros, '1') + std::string(reversed.rbegin(), reversed.rend());
}

}  // namespace curve_probe::testing_support
