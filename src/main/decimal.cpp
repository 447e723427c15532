// Signed decimal reading, digit by digit in the target width so that overflow is caught exactly.
#include "main/decimal.hpp"

#include <cstddef>
#include <initializer_list>
#include <limits>

namespace curve_probe {
namespace {

// Converts option text to integers without exceptions, returning either the value or the reason
// for refusal. Signed integers of both widths share one template, while seconds are split at the
// point and summed as microseconds. Both check the characters before doing arithmetic, so a stray
// letter is reported ahead of any range error, and both test limits while accumulating, so long
// input cannot overflow.
template <typename Int>
Result<Int, DecimalError> parse_signed(std::string_view text) noexcept {
  if (text.empty()) return Err{DecimalError::Empty};
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
    // A lone sign counts as empty, not as an invalid digit.
    if (text.empty()) return Err{DecimalError::Empty};
  }
  for (const char c : text) {
    if (c < '0' || c > '9') return Err{DecimalError::InvalidDigit};
  }
  // Negative numbers are built downwards so that the most negative value fits.
  constexpr Int max = std::numeric_limits<Int>::max();
  constexpr Int min = std::numeric_limits<Int>::min();
  Int value = 0;
  for (const char c : text) {
    const Int digit = static_cast<Int>(c - '0');
    if (negative) {
      // Both tests run before the step they guard. With 32 bits, "-2147483649" reaches -214748364,
      // which passes, and becomes -2147483640; that is below min + 9 = -2147483639, so it is too
      // small. A final 8 instead gives exactly the minimum.
      if (value < min / 10) return Err{DecimalError::TooSmall};
      value = static_cast<Int>(value * 10);
      if (value < min + digit) return Err{DecimalError::TooSmall};
      value = static_cast<Int>(value - digit);
    } else {
      if (value > max / 10) return Err{DecimalError::TooLarge};
      value = static_cast<Int>(value * 10);
      if (value > max - digit) return Err{DecimalError::TooLarge};
      value = static_cast<Int>(value + digit);
    }
  }
  return value;
}

}  // namespace

std::string_view reason_text(DecimalError error) noexcept {
  switch (error) {
    case DecimalError::Empty:
      return "empty";
    case DecimalError::InvalidDigit:
      return "invalid digit";
    case DecimalError::TooLarge:
      return "too large";
    case DecimalError::TooSmall:
      return "too small";
    case DecimalError::TooManyDecimals:
      return "more than 6 decimals";
  }
  return "invalid";
}

Result<std::int64_t, DecimalError> parse_int64(std::string_view text) noexcept {
  return parse_signed<std::int64_t>(text);
}

Result<std::int32_t, DecimalError> parse_int32(std::string_view text) noexcept {
  return parse_signed<std::int32_t>(text);
}

Result<std::int64_t, DecimalError> parse_seconds_us(std::string_view text) noexcept {
  constexpr std::int64_t US_PER_S = 1'000'000;
  constexpr std::int64_t LONGEST_US = std::int64_t{24} * 3600 * US_PER_S;
  constexpr std::size_t MOST_DECIMALS = 6;
  if (text.empty()) return Err{DecimalError::Empty};
  const std::size_t dot = text.find('.');
  // Without a point, `dot` is npos and this takes the whole text. A second point stays in
  // `fraction` and fails the digit check.
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  if (whole.empty() && fraction.empty()) return Err{DecimalError::InvalidDigit};
  // Every character is looked at first, so that "1.5s" is an invalid digit wherever it stands.
  for (const std::string_view part : {whole, fraction}) {
    for (const char c : part) {
      if (c < '0' || c > '9') return Err{DecimalError::InvalidDigit};
    }
  }
  if (fraction.size() > MOST_DECIMALS) return Err{DecimalError::TooManyDecimals};
  std::int64_t us = 0;
  for (const char c : whole) {
    us = us * 10 + (c - '0');
    // Testing after each digit keeps the running value at 86400 or less, so neither the next digit
    // nor the later scaling can overflow.
    if (us > LONGEST_US / US_PER_S) return Err{DecimalError::TooLarge};
  }
  us *= US_PER_S;
  // The first decimal is worth 100000 microseconds: "1.5" gives 1000000 + 5 * 100000 = 1500000.
  std::int64_t scale = US_PER_S / 10;
  for (const char c : fraction) {
    us += (c - '0') * scale;
    scale /= 10;
  }
  // The fraction can still pass the limit: "86400.000001" has an accepted whole part.
  if (us > LONGEST_US) return Err{DecimalError::TooLarge};
  return us;
}

}  // namespace curve_probe
