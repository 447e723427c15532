// Comparing names that HTTP and the web configuration take in any case ("Basic", header names,
// header values such as "DENY"): ASCII letters only, whatever the process's locale.
#pragma once

#include <algorithm>
#include <string_view>

namespace curve_probe::exporter {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Whether `a` and `b` are the same text but for the case of ASCII letters.
constexpr bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace curve_probe::exporter
