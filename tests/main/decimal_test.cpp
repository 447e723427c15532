// Reading option values as signed decimal integers of a fixed width.
#include "main/decimal.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace curve_probe {
namespace {

// A row shared by the three tables below. One of value and error counts: rows that succeed leave
// error as {}, and the tests do not compare it. The value is 64 bits wide so that it can hold an
// int64, an int32 or a number of microseconds.
struct Case {
  std::string_view text;
  std::optional<std::int64_t> value;  // when the reading succeeds
  DecimalError error;                 // when it does not
};

// The rows sit on both sides of each limit. Leading zeros do not count towards the size, so
// "0009223372036854775807" is still the maximum. A single sign may come first, but a sign alone is
// Empty, and a second sign is an invalid digit. Spaces are not trimmed.
constexpr Case INT64_CASES[] = {
    {"15", 15, {}},
    {"+20", 20, {}},
    {"007", 7, {}},
    {"-5", -5, {}},
    {"0", 0, {}},
    {"-0", 0, {}},
    {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), {}},
    {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), {}},
    {"0009223372036854775807", std::numeric_limits<std::int64_t>::max(), {}},
    {"9223372036854775808", std::nullopt, DecimalError::TooLarge},
    {"99999999999999999999999", std::nullopt, DecimalError::TooLarge},
    {"-9223372036854775809", std::nullopt, DecimalError::TooSmall},
    {"", std::nullopt, DecimalError::Empty},
    {"-", std::nullopt, DecimalError::Empty},
    {"+", std::nullopt, DecimalError::Empty},
    {"1.5", std::nullopt, DecimalError::InvalidDigit},
    {"15s", std::nullopt, DecimalError::InvalidDigit},
    {" 15", std::nullopt, DecimalError::InvalidDigit},
    {"1_000", std::nullopt, DecimalError::InvalidDigit},
    {"+-1", std::nullopt, DecimalError::InvalidDigit},
    {"abc", std::nullopt, DecimalError::InvalidDigit},
    // A bad character counts even after digits that overflow.
    {"99999999999999999999x", std::nullopt, DecimalError::InvalidDigit},
};

TEST(Decimal, ReadsInt64WithItsLimits) {
  for (const Case& c : INT64_CASES) {
    SCOPED_TRACE(c.text);
    const auto result = parse_int64(c.text);
    // Success and failure must agree before value() or error() is asked for. A mismatch ends the
    // test at this row.
    ASSERT_EQ(result.has_value(), c.value.has_value());
    if (c.value) {
      EXPECT_EQ(result.value(), *c.value);
    } else {
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

// The accepted extremes are 2147483647 and -2147483648; one step beyond either is an error, named
// for its direction. The last row shows that a trailing space is refused here as well.
constexpr Case INT32_CASES[] = {
    {"3", 3, {}},
    {"0", 0, {}},
    {"2147483647", 2147483647, {}},
    {"-2147483648", -2147483648LL, {}},
    {"2147483648", std::nullopt, DecimalError::TooLarge},
    {"-2147483649", std::nullopt, DecimalError::TooSmall},
    {"-99999999999", std::nullopt, DecimalError::TooSmall},
    {"", std::nullopt, DecimalError::Empty},
    {"3 ", std::nullopt, DecimalError::InvalidDigit},
};

TEST(Decimal, ReadsInt32WithItsLimits) {
  for (const Case& c : INT32_CASES) {
    SCOPED_TRACE(c.text);
    const auto result = parse_int32(c.text);
    ASSERT_EQ(result.has_value(), c.value.has_value());
    if (c.value) {
      EXPECT_EQ(result.value(), *c.value);
    } else {
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

// Values are in microseconds: "0.5" gives 500000 and "0.000250" gives 250. Digits may be missing
// on one side of the point, but "." alone has none and is an invalid digit. Decimals are counted
// as written, so "1.0000000" is refused for its seventh, even though it is zero. The largest value
// is 86400 seconds, which is accepted, while one microsecond more is TooLarge.
constexpr Case SECONDS_CASES[] = {
    {"2", 2'000'000, {}},
    {"0.5", 500'000, {}},
    {".5", 500'000, {}},
    {"3.", 3'000'000, {}},
    {"0.000250", 250, {}},
    {"0.000001", 1, {}},
    {"86400", 86'400'000'000, {}},
    {"86400.000000", 86'400'000'000, {}},
    {"0.0000005", std::nullopt, DecimalError::TooManyDecimals},
    {"1.0000000", std::nullopt, DecimalError::TooManyDecimals},
    {"86400.000001", std::nullopt, DecimalError::TooLarge},
    {"99999999999999999999", std::nullopt, DecimalError::TooLarge},
    {"", std::nullopt, DecimalError::Empty},
    {".", std::nullopt, DecimalError::InvalidDigit},
    {"-1", std::nullopt, DecimalError::InvalidDigit},
    {"1.5s", std::nullopt, DecimalError::InvalidDigit},
    {"1.2.3", std::nullopt, DecimalError::InvalidDigit},
    // A character that is not a digit counts before the decimals and the size.
    {"0.0000005x", std::nullopt, DecimalError::InvalidDigit},
    {"99999999999999999999.x", std::nullopt, DecimalError::InvalidDigit},
};

TEST(Decimal, ReadsSecondsToTheMicrosecondAndNamesWhatIsFiner) {
  for (const Case& c : SECONDS_CASES) {
    SCOPED_TRACE(c.text);
    // No sign is accepted here, unlike in the integer readers: "-1" fails at its first character
    // as an invalid digit, not as TooSmall.
    const auto result = parse_seconds_us(c.text);
    ASSERT_EQ(result.has_value(), c.value.has_value());
    if (c.value) {
      EXPECT_EQ(result.value(), *c.value);
    } else {
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

// These words end up in the messages of fatal stops, where the command line tests look for them,
// so a changed wording has to be changed there too.
TEST(Decimal, NamesEachReason) {
  EXPECT_EQ(reason_text(DecimalError::Empty), "empty");
  EXPECT_EQ(reason_text(DecimalError::InvalidDigit), "invalid digit");
  EXPECT_EQ(reason_text(DecimalError::TooLarge), "too large");
  EXPECT_EQ(reason_text(DecimalError::TooSmall), "too small");
  EXPECT_EQ(reason_text(DecimalError::TooManyDecimals), "more than 6 decimals");
}

}  // namespace
}  // namespace curve_probe
