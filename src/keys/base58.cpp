// Base58 decoding by repeated multiply-and-add on a byte array: quadratic in the input length,
// which is fine for keys and needs no general big-number arithmetic.
#include "keys/base58.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace curve_probe {
namespace {

constexpr std::string_view ALPHABET = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr std::uint8_t NOT_A_DIGIT = 0xFF;

constexpr std::array<std::uint8_t, 256> make_digit_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(NOT_A_DIGIT);
  for (std::size_t i = 0; i < ALPHABET.size(); ++i) {
    table[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}
constexpr std::array<std::uint8_t, 256> DIGIT_OF = make_digit_table();
static_assert(ALPHABET.size() == 58);

std::uint8_t byte_at(std::string_view text, std::size_t i) {
  return static_cast<std::uint8_t>(text[i]);
}

}  // namespace

std::string Base58Error::display_text() const {
  return "Invalid character '" + std::to_string(character) + "' at position " +
         std::to_string(position);
}

Result<std::vector<std::uint8_t>, Base58Error> base58_decode(std::string_view text) {
  // Validate from the end first: the rightmost invalid byte is the one to report, and the
  // conversion below can then assume every byte is a digit.
  for (std::size_t i = text.size(); i-- > 0;) {
    if (DIGIT_OF[byte_at(text, i)] == NOT_A_DIGIT) {
      return Err{Base58Error{byte_at(text, i), i}};
    }
  }

  std::size_t leading_ones = 0;
  while (leading_ones < text.size() && text[leading_ones] == ALPHABET[0]) ++leading_ones;

  // The value, least significant byte first. Each base58 digit carries log(58)/log(256) < 0.733
  // bytes, so this reserve is never outgrown.
  std::vector<std::uint8_t> little_endian;
  little_endian.reserve((text.size() - leading_ones) * 733 / 1000 + 1);
  for (std::size_t i = leading_ones; i < text.size(); ++i) {
    unsigned carry = DIGIT_OF[byte_at(text, i)];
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
  // A byte is appended only for a non-zero carry, so the value has no high zero bytes and its
  // big-endian form below is already the shortest one.

  std::vector<std::uint8_t> result(leading_ones, 0);
  result.insert(result.end(), little_endian.rbegin(), little_endian.rend());
  return result;
}

}  // namespace curve_probe
