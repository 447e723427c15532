// Quoted form of texts for diagnostics.
#include "errors/quoted.hpp"

#include <cstdio>

#include "errors/utf8.hpp"

namespace curve_probe {
namespace {

constexpr char HEX[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence starting at text[i], or 0 when it is not valid.
std::size_t sequence_length(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  // The lead byte only proposes a length; a stray continuation byte such as 0x80 proposes 2, and
  // is_valid_utf8 decides.
  const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (i + len > text.size()) return 0;
  return is_valid_utf8(text.substr(i, len)) ? len : 0;
}

const char* escape_for(char ch) {
  switch (ch) {
    case '"':
      return "\\\"";
    case '\'':
      return "\\'";
    case '\\':
      return "\\\\";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    default:
      return nullptr;
  }
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const char ch = text[i];
    const auto c = static_cast<unsigned char>(ch);
    if (const char* escape = escape_for(ch)) {
      out += escape;
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      out += "\\u{";
      if (c >= 0x10) out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0xF]);
      out.push_back('}');
      ++i;
      continue;
    }
    const std::size_t len = sequence_length(text, i);
    if (len == 0) {
      out += "\\x";
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0xF]);
      // Skipping just one byte lets a valid character right after a broken one survive.
      ++i;
      continue;
    }
    out.append(text.substr(i, len));
    i += len;
  }
  out.push_back('"');
  return out;
}

std::string quoted_start(std::string_view text, std::size_t most) {
  if (text.size() <= most) return quoted(text);
  // `most` is below the size here, so text[cut] is in range. For "aé" (3 bytes) and most 2,
  // text[2] is a continuation byte, so cut drops to 1 and the result is "a"... (3 bytes).
  std::size_t cut = most;
  // Back to the start of a character: continuation bytes are 10xxxxxx.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0U) == 0x80U) --cut;
  return quoted(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace curve_probe
