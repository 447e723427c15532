// Reading signed decimal integers of a fixed width from option values.
#pragma once

#include <cstdint>
#include <string_view>

#include "errors/result.hpp"

namespace curve_probe {

enum class DecimalError { Empty, InvalidDigit, TooLarge, TooSmall, TooManyDecimals };

// The reason as the diagnostic names it: "empty", "invalid digit", "too large", "too small",
// "more than 6 decimals".
std::string_view reason_text(DecimalError error) noexcept;

// An optional "+" or "-", then ASCII digits only; leading zeros allowed; every value of the width,
// its most negative one included, and nothing outside it.
Result<std::int64_t, DecimalError> parse_int64(std::string_view text) noexcept;
Result<std::int32_t, DecimalError> parse_int32(std::string_view text) noexcept;

// A number of seconds, as a threshold takes it: ASCII digits with at most one "." and up to six
// decimals after it ("0.5", "2", "0.000250"), no sign; in microseconds. A seventh decimal is
// finer than the microsecond and refused as such (TooManyDecimals), once every character is a
// digit; a value beyond a day is too large.
Result<std::int64_t, DecimalError> parse_seconds_us(std::string_view text) noexcept;

}  // namespace curve_probe
