// Signed decimal reading, digit by digit in the target width so that overflow is caught exactly.
#include "main/decimal.hpp"

#include <limits>

namespace curve_probe {
namespace {

template <typename Int>
Result<Int, DecimalError> parse_signed(std::string_view text) noexcept {
  if (text.empty()) return Err{DecimalError::Empty};
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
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
  }
  return "invalid";
}

Result<std::int64_t, DecimalError> parse_int64(std::string_view text) noexcept {
  return parse_signed<std::int64_t>(text);
}

Result<std::int32_t, DecimalError> parse_int32(std::string_view text) noexcept {
  return parse_signed<std::int32_t>(text);
}

}  // namespace curve_probe
