// Base58 decoding by multiply-and-add on 64-bit words, ten digits at a time: still a quadratic base
// conversion, but with about a hundredth of the steps of a byte at a time, so that the longest text
// an argument can carry (128 KiB) decodes in a few hundredths of a second.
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

// 58^10 is the largest power of 58 below 2^64, so a word times it plus a carry fits 128 bits.
constexpr std::size_t DIGITS_PER_STEP = 10;
constexpr std::array<std::uint64_t, DIGITS_PER_STEP + 1> make_powers() {
  std::array<std::uint64_t, DIGITS_PER_STEP + 1> powers{};
  powers[0] = 1;
  for (std::size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * 58U;
  return powers;
}
constexpr std::array<std::uint64_t, DIGITS_PER_STEP + 1> POWER_OF_58 = make_powers();
static_assert(POWER_OF_58[DIGITS_PER_STEP] / 58U == POWER_OF_58[DIGITS_PER_STEP - 1]);

__extension__ using DoubleWord = unsigned __int128;

std::uint8_t byte_at(std::string_view text, std::size_t i) {
  return static_cast<std::uint8_t>(text[i]);
}

// `words` (least significant first) times `factor`, plus `addend`.
void multiply_add(std::vector<std::uint64_t>& words, std::uint64_t factor, std::uint64_t addend) {
  std::uint64_t carry = addend;
  for (std::uint64_t& word : words) {
    const DoubleWord product = DoubleWord{word} * factor + carry;
    word = static_cast<std::uint64_t>(product);
    carry = static_cast<std::uint64_t>(product >> 64U);
  }
  if (carry != 0) words.push_back(carry);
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

  // The value, least significant word first. Each base58 digit carries log(58)/log(256) < 0.733
  // bytes, so this reserve is never outgrown. The first step takes what is left over after whole
  // steps of ten digits, so that every later step takes ten.
  const std::size_t digits = text.size() - leading_ones;
  std::vector<std::uint64_t> words;
  words.reserve(digits * 733 / 8000 + 1);
  std::size_t step = digits % DIGITS_PER_STEP == 0 ? DIGITS_PER_STEP : digits % DIGITS_PER_STEP;
  for (std::size_t i = leading_ones; i < text.size(); i += step, step = DIGITS_PER_STEP) {
    std::uint64_t chunk = 0;
    for (std::size_t j = i; j < i + step; ++j) chunk = chunk * 58U + DIGIT_OF[byte_at(text, j)];
    multiply_add(words, POWER_OF_58[step], chunk);
  }

  // A word is appended only for a non-zero carry, so only the top word can hold high zero bytes;
  // they are left out, for the shortest big-endian form.
  std::vector<std::uint8_t> result(leading_ones, 0);
  result.reserve(leading_ones + words.size() * sizeof(std::uint64_t));
  bool significant = false;
  for (std::size_t w = words.size(); w-- > 0;) {
    for (unsigned shift = 64; shift != 0;) {
      shift -= 8;
      const auto byte = static_cast<std::uint8_t>(words[w] >> shift);
      significant = significant || byte != 0;
      if (significant) result.push_back(byte);
    }
  }
  return result;
}

}  // namespace curve_probe
