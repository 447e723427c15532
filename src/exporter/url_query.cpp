// Splitting and percent-decoding a query.
#include "exporter/url_query.hpp"

#include <optional>
#include <string>

namespace curve_probe::exporter {
namespace {

// Splits a query into parameters and decodes their names and values. decode_query cuts at "&" and
// "=" before decoded() runs, so an encoded "%26" or "%3D" ends up inside a value and never splits
// one.
std::optional<int> hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

std::string decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
      continue;
    }
    // Both digits must lie within the text: "%4" at the end stays as it is, while "%41" gives 4 *
    // 16 + 1 = 65, the letter A.
    if (c == '%' && i + 2 < text.size()) {
      const auto high = hex_value(text[i + 1]);
      const auto low = hex_value(text[i + 2]);
      if (high && low) {
        out.push_back(static_cast<char>(*high * 16 + *low));
        i += 2;
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::vector<QueryParam> decode_query(std::string_view query) {
  std::vector<QueryParam> params;
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view part = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    if (part.empty()) continue;
    // The first "=" splits, so "a=b=c" is the name "a" with the value "b=c".
    const std::size_t equals = part.find('=');
    params.push_back({decoded(part.substr(0, equals)), equals == std::string_view::npos
                                                           ? std::string()
                                                           : decoded(part.substr(equals + 1))});
  }
  return params;
}

}  // namespace curve_probe::exporter
