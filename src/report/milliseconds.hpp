// Microseconds written as milliseconds, the unit of every time the reports show.
#pragma once

#include <cstdint>
#include <string>

namespace curve_probe {

// "12.345": `us` microseconds as milliseconds with three decimals.
std::string milliseconds_text(std::int64_t us);

}  // namespace curve_probe
