// Fixed-point texts.
#include "main/fixed_point.hpp"

namespace curve_probe {

std::string fixed_point_text(std::int64_t value, int decimals) {
  std::uint64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  // Built from the magnitude in unsigned arithmetic, so that no value overflows on the way.
  const std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::string text = value < 0 ? "-" : "";
  text += std::to_string(magnitude / scale);
  const std::string fraction = std::to_string(magnitude % scale);
  text += '.';
  text.append(static_cast<std::size_t>(decimals) - fraction.size(), '0');
  text += fraction;
  return text;
}

}  // namespace curve_probe
