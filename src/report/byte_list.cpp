// The byte list of a frame.
#include "report/byte_list.hpp"

namespace curve_probe {

std::string byte_list(std::span<const std::uint8_t> bytes) {
  std::string list = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) list += ", ";
    list += std::to_string(bytes[i]);
  }
  list += ']';
  return list;
}

}  // namespace curve_probe
