// Fuzzes the base58 decoder: no input crashes it; a valid text decodes to bytes that encode back to
// the same text, and an invalid one reports its rightmost byte outside the alphabet.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keys/base58.hpp"

namespace {

constexpr std::string_view ALPHABET = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// Encodes by carrying each byte into a little-endian array of base58 digits; each leading zero
// byte becomes one "1".
std::string encode(std::span<const std::uint8_t> bytes) {
  std::size_t zeros = 0;
  while (zeros < bytes.size() && bytes[zeros] == 0) ++zeros;
  std::vector<std::uint8_t> digits;  // least significant first
  for (std::size_t i = zeros; i < bytes.size(); ++i) {
    unsigned carry = bytes[i];
    for (std::uint8_t& digit : digits) {
      carry += 256U * digit;
      digit = static_cast<std::uint8_t>(carry % 58U);
      carry /= 58U;
    }
    for (; carry != 0; carry /= 58U) digits.push_back(static_cast<std::uint8_t>(carry % 58U));
  }
  std::string text(zeros, ALPHABET[0]);
  for (const std::uint8_t digit : digits) text.push_back(ALPHABET[digit]);
  std::reverse(text.begin() + static_cast<std::ptrdiff_t>(zeros), text.end());
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = curve_probe::base58_decode(text);

  const std::size_t rightmost_invalid = text.find_last_not_of(ALPHABET);
  if (rightmost_invalid == std::string_view::npos) {
    if (!decoded) std::abort();  // a text of base58 digits only must decode
    if (encode(decoded.value()) != text) std::abort();
  } else {
    if (decoded) std::abort();
    const curve_probe::Base58Error& error = decoded.error();
    if (error.position != rightmost_invalid) std::abort();
    if (error.character != data[rightmost_invalid]) std::abort();
    const std::string expected = "Invalid character '" + std::to_string(data[rightmost_invalid]) +
                                 "' at position " + std::to_string(rightmost_invalid);
    if (error.display_text() != expected) std::abort();
  }
  return 0;
}
