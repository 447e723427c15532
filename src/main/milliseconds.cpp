// Fixed-point milliseconds and seconds.
#include "main/milliseconds.hpp"

namespace curve_probe {
namespace {

// `us` divided by 10^`decimals`, with exactly `decimals` digits after the point.
std::string fixed_point_text(std::int64_t us, int decimals) {
  std::uint64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  std::string text = us < 0 ? "-" : "";
  // Built from the magnitude in unsigned arithmetic, so that no value overflows on the way.
  const std::uint64_t magnitude =
      us < 0 ? 0 - static_cast<std::uint64_t>(us) : static_cast<std::uint64_t>(us);
  text += std::to_string(magnitude / scale);
  const std::string fraction = std::to_string(magnitude % scale);
  text += '.';
  text.append(static_cast<std::size_t>(decimals) - fraction.size(), '0');
  text += fraction;
  return text;
}

}  // namespace

std::string milliseconds_text(std::int64_t us) { return fixed_point_text(us, 3); }

std::string seconds_text(std::int64_t us) { return fixed_point_text(us, 6); }

}  // namespace curve_probe
