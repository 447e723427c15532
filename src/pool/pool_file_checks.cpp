// Lines, their characters and their keys, as every pool file is checked.
#include "pool/pool_file_checks.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "errors/quoted.hpp"
#include "errors/text_sink.hpp"
#include "errors/utf8.hpp"
#include "keys/server_key.hpp"

namespace curve_probe {
namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// C0 controls other than the tab, and DEL: nothing that could steer a terminal when a name or
// an address is printed back.
bool is_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && c != '\t') || byte == 0x7F;
}

// The code points of Unicode's category Cf (format characters, Unicode 15): invisible, yet they
// hide text, reorder it (the BiDi embeddings, overrides and isolates) or join it when a name is
// shown in a terminal or a page.
constexpr struct {
  char32_t first;
  char32_t last;
} FORMAT_CHARACTERS[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool is_format_character(char32_t code_point) {
  for (const auto& range : FORMAT_CHARACTERS) {
    if (code_point >= range.first && code_point <= range.last) return true;
  }
  return false;
}

// The code point that starts at `text[i]` of well-formed UTF-8, and its length in bytes.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  constexpr unsigned char LEAD_BITS[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t code_point = lead & LEAD_BITS[length];
  for (std::size_t k = 1; k < length; ++k) {
    code_point = (code_point << 6U) | (static_cast<unsigned char>(text[i + k]) & 0x3FU);
  }
  return {code_point, length};
}

// "U+202E", at least four hexadecimal digits.
std::string code_point_text(char32_t code_point) {
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "U+%04X", static_cast<unsigned>(code_point));
  return text.data();
}

std::string display_of(const ChainedError& error) {
  StringSink sink;
  (void)error.display(sink);  // a StringSink never refuses
  return sink.text();
}

// "Error while transform to base58: Invalid character '108' at position 3": the step that
// failed and, from the end of its chain, what was wrong, in the words of the single run.
std::string key_problem(const VantorError& error) {
  const ChainedError* step = error.cause();
  if (step == nullptr) return error.display_string();
  const ChainedError* deepest = step;
  while (deepest->cause() != nullptr) deepest = deepest->cause();
  std::string text = display_of(*step);
  if (deepest != step) text += ": " + display_of(*deepest);
  return text;
}

// The longest base58 text of 32 bytes. Any longer one decodes to more bytes than a key has, however
// many of its digits are leading "1"s.
constexpr std::size_t LONGEST_KEY_TEXT = 44;

// The server key of `dest`, as try_derive_curve_server_key gives it, but a DEST too long for a key
// is refused without decoding it, which takes time quadratic in its length: with its rightmost
// invalid byte if it has one (the decoder finds that in one pass), else as any text that does not
// decode to 32 bytes is refused, of which the empty one is the quickest.
Result<curve25519::PublicKey, VantorError> server_key_of(std::string_view dest) {
  constexpr std::string_view ALPHABET =
      "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  static constexpr std::array<bool, 256> IS_DIGIT = [ALPHABET] {
    std::array<bool, 256> table{};
    for (const char c : ALPHABET) table[static_cast<unsigned char>(c)] = true;
    return table;
  }();
  const auto is_digit = [](char c) { return IS_DIGIT[static_cast<unsigned char>(c)]; };
  if (dest.size() <= LONGEST_KEY_TEXT || !std::all_of(dest.begin(), dest.end(), is_digit)) {
    return try_derive_curve_server_key(dest);
  }
  return try_derive_curve_server_key({});
}

}  // namespace

LineReader::LineReader(std::string_view content)
    : content_(content),
      start_(content.starts_with(BYTE_ORDER_MARK) ? BYTE_ORDER_MARK.size() : 0) {}

std::optional<LineReader::Line> LineReader::next() {
  if (start_ >= content_.size()) return std::nullopt;
  std::size_t end = content_.find('\n', start_);
  if (end == std::string_view::npos) end = content_.size();
  std::string_view text = content_.substr(start_, end - start_);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  start_ = end + 1;
  return Line{++number_, text};
}

std::optional<std::string> text_problem(std::string_view text, std::string_view what) {
  if (!is_valid_utf8(text)) return std::string(what) + " is not UTF-8 text";
  for (std::size_t i = 0; i < text.size();) {
    if (const auto byte = static_cast<unsigned char>(text[i]); byte >= 0x20 && byte < 0x7F) {
      ++i;  // printable ASCII, most of any file
      continue;
    }
    const auto at_column = [i, what](std::string kind, std::string character) {
      return std::string(what) + " holds " + std::move(kind) + " (" + std::move(character) +
             " at column " + std::to_string(i + 1) + ")";
    };
    if (is_control(text[i])) {
      return at_column("a control character",
                       "byte " + std::to_string(static_cast<unsigned char>(text[i])));
    }
    const auto [code_point, length] = code_point_at(text, i);
    if (code_point >= 0x80 && code_point <= 0x9F) {
      return at_column("a control character", code_point_text(code_point));
    }
    if (is_format_character(code_point)) {
      return at_column("an invisible format character", code_point_text(code_point));
    }
    i += length;
  }
  return std::nullopt;
}

Result<curve25519::PublicKey, std::string> verification_key(std::string_view label,
                                                            std::string_view dest) {
  auto key = server_key_of(dest);
  if (!key) {
    return Err{std::string(label) + " " + quoted(dest) + " is not a verification key (" +
               key_problem(key.error()) + ")"};
  }
  return key.value();
}

}  // namespace curve_probe
