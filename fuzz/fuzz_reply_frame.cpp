// Fuzzes the reply check the probe makes of each frame it receives: a frame is the reply exactly
// when is_valid_utf8 says so, which must agree with decoding it here, over bytes and over text
// alike; any other frame is reported as its bytes in a "[b, b, ...]" decimal list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/utf8.hpp"
#include "report/byte_list.hpp"

namespace {

// Decodes one code point after another and refuses overlong forms, surrogates, values above
// U+10FFFF, stray or missing continuation bytes.
bool decodes_as_utf8(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t lead = bytes[i];
    std::size_t length = 0;
    std::uint32_t point = 0;
    if ((lead & 0x80U) == 0) {
      length = 1;
      point = lead;
    } else if ((lead & 0xE0U) == 0xC0U) {
      length = 2;
      point = lead & 0x1FU;
    } else if ((lead & 0xF0U) == 0xE0U) {
      length = 3;
      point = lead & 0x0FU;
    } else if ((lead & 0xF8U) == 0xF0U) {
      length = 4;
      point = lead & 0x07U;
    } else {
      return false;
    }
    if (bytes.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const std::uint8_t next = bytes[i + k];
      if ((next & 0xC0U) != 0x80U) return false;
      point = (point << 6U) | (next & 0x3FU);
    }
    constexpr std::uint32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < SMALLEST[length]) return false;
    if (point >= 0xD800 && point <= 0xDFFF) return false;
    if (point > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

// Reads "[" + decimal numbers from 0 to 255 without leading zeros, separated by ", " + "]".
std::optional<std::vector<std::uint8_t>> read_byte_list(std::string_view list) {
  if (list.size() < 2 || list.front() != '[' || list.back() != ']') return std::nullopt;
  list = list.substr(1, list.size() - 2);
  std::vector<std::uint8_t> bytes;
  if (list.empty()) return bytes;
  for (;;) {
    const std::size_t end = list.find(", ");
    const std::string_view number = list.substr(0, end);
    if (number.empty() || number.size() > 3) return std::nullopt;
    if (number.size() > 1 && number.front() == '0') return std::nullopt;
    unsigned value = 0;
    for (const char c : number) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(value));
    if (end == std::string_view::npos) return bytes;
    list.remove_prefix(end + 2);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> frame(data, size);
  const std::vector<std::uint8_t> bytes(frame.begin(), frame.end());

  const auto list = read_byte_list(curve_probe::byte_list(frame));
  if (!list || *list != bytes) std::abort();

  const bool reply = curve_probe::is_valid_utf8(frame);
  if (reply != decodes_as_utf8(frame)) std::abort();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (curve_probe::is_valid_utf8(text) != reply) std::abort();
  return 0;
}
