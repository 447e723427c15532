// Sizes as the reports quote them.
#include "report/size_text.hpp"

namespace curve_probe {

std::string size_text(std::int64_t bytes) {
  constexpr std::int64_t KIB = 1024;
  if (bytes > 0 && bytes % (KIB * KIB) == 0) return std::to_string(bytes / (KIB * KIB)) + " MiB";
  if (bytes > 0 && bytes % KIB == 0) return std::to_string(bytes / KIB) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace curve_probe
