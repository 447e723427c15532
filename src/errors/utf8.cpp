// Byte-level UTF-8 check after RFC 3629, table 3-7 of the Unicode standard.
#include "errors/utf8.hpp"

namespace curve_probe {
namespace {

// Walks the bytes one sequence at a time for both public overloads, which differ only in how the
// bytes are passed. The lead byte fixes the length and narrows the range of the second byte; later
// bytes need only lie in 80 to BF. Empty input is valid.
bool valid(const unsigned char* p, std::size_t n) noexcept {
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c == 0xE0) {
      len = 3;
      // E0 9F BF would spell U+07FF, which fits in two bytes.
      lo = 0xA0;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
      len = 3;
    } else if (c == 0xED) {
      len = 3;
      hi = 0x9F;  // no UTF-16 surrogates
    } else if (c == 0xF0) {
      len = 4;
      lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
      len = 4;
    } else if (c == 0xF4) {
      len = 4;
      hi = 0x8F;  // nothing above U+10FFFF
    } else {
      return false;
    }
    // Comparing what remains avoids overflow and keeps the reads below in bounds.
    if (n - i < len) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
  return valid(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept {
  return valid(bytes.data(), bytes.size());
}

}  // namespace curve_probe
