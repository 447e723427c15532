// What a received frame is to the probe: a reply text, or bytes to report.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "errors/result.hpp"

namespace curve_probe {

// The frame as the reply text when it is valid UTF-8 (an empty frame is the empty reply);
// otherwise, as the error, its bytes listed by byte_list.
Result<std::string, std::string> classify_reply(std::span<const std::uint8_t> frame);

// "[" + each byte in unsigned decimal, separated by ", " + "]": "[255, 0]", "[]".
std::string byte_list(std::span<const std::uint8_t> bytes);

}  // namespace curve_probe
