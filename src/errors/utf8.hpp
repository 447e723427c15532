// UTF-8 validation, used wherever outside bytes (arguments, reply frames) must become text.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace curve_probe {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes) noexcept;
bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace curve_probe
