// Classifying reply frames.
#include "probe/reply_frame.hpp"

#include "errors/utf8.hpp"

namespace curve_probe {

Result<std::string, std::string> classify_reply(std::span<const std::uint8_t> frame) {
  if (is_valid_utf8(frame)) return std::string(frame.begin(), frame.end());
  return Err{byte_list(frame)};
}

std::string byte_list(std::span<const std::uint8_t> bytes) {
  std::string list = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) list += ", ";
    // A byte promotes to int in std::to_string, so it is written as a number: 0x41 gives "65"
    // rather than the letter A, and 0 gives "0".
    list += std::to_string(bytes[i]);
  }
  list += ']';
  return list;
}

}  // namespace curve_probe
