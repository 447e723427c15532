// Fixed-point milliseconds.
#include "report/milliseconds.hpp"

namespace curve_probe {

std::string milliseconds_text(std::int64_t us) {
  std::string text = us < 0 ? "-" : "";
  // Built from the magnitude in unsigned arithmetic, so that no value overflows on the way.
  const std::uint64_t magnitude =
      us < 0 ? 0 - static_cast<std::uint64_t>(us) : static_cast<std::uint64_t>(us);
  text += std::to_string(magnitude / 1000);
  const std::string fraction = std::to_string(magnitude % 1000);
  text += '.';
  text.append(3 - fraction.size(), '0');
  text += fraction;
  return text;
}

}  // namespace curve_probe
