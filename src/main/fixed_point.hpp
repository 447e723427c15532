// Counts of microseconds written as milliseconds or seconds, exactly, without floating point.
#pragma once

#include <cstdint>
#include <string>

namespace curve_probe {

// `value` divided by 10^`decimals`, with exactly `decimals` digits after the point:
// (2923, 3) gives "2.923", (2923, 6) "0.002923", (-5, 2) "-0.05". `decimals` from 1 to 18.
std::string fixed_point_text(std::int64_t value, int decimals);

}  // namespace curve_probe
