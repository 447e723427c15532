// How a received frame that is not a reply (not valid UTF-8) is shown: its bytes as a list.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace curve_probe {

// "[" + each byte in unsigned decimal, separated by ", " + "]": "[255, 0]", "[]".
std::string byte_list(std::span<const std::uint8_t> bytes);

}  // namespace curve_probe
