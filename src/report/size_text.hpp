// Sizes as the reports quote them.
#pragma once

#include <cstdint>
#include <string>

namespace curve_probe {

// "64 MiB", "1 KiB", "1000 bytes": in the largest binary unit that holds `bytes` whole.
std::string size_text(std::int64_t bytes);

}  // namespace curve_probe
