// Recursive descent over the JSON grammar, bounded in depth.
#include "json_value.hpp"

#include <cstdlib>
#include <stdexcept>

namespace curve_probe::testing {
namespace {

// Turns JSON text into a JsonValue tree in one forward pass and answers look-ups on the result.
// The parse methods share one cursor, `pos_`: each starts on the first character of its construct
// and, on success, leaves the cursor just past it. Failure travels up as an empty optional through
// every caller, so no partial tree gets out and the cursor is never rewound. parse_value picks the
// method by the first character, while objects and arrays call it back one level deeper. The
// finished tree owns its strings, so it does not depend on the input text.
constexpr int DEEPEST = 64;

// Holds only a view, so the text must outlive the parser. An instance serves one document() call,
// because the cursor is not set back afterwards.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::optional<JsonValue> document() {
    skip_space();
    auto value = parse_value(0);
    skip_space();
    // A valid value is not enough: `true false` stops at the `f`, short of the end, and is
    // refused.
    if (!value || pos_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  // The '\0' at the end matches no token the callers look for, so they can test peek() without
  // checking the end first.
  char peek() const { return at_end() ? '\0' : text_[pos_]; }

  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
      ++pos_;
    }
  }

  bool literal(std::string_view word) {
    // Near the end substr gives a shorter piece, which compares unequal. The cursor moves only on
    // a full match.
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  std::optional<JsonValue> parse_value(int depth) {
    // The outermost value has depth 0, so 65 nested arrays still parse if the innermost, at depth
    // 64, is empty; a value inside it would be at depth 65 and is refused. This keeps hostile or
    // broken input from exhausting the call stack.
    if (depth > DEEPEST) return std::nullopt;
    switch (peek()) {
      case '{':
        return parse_object(depth);
      case '[':
        return parse_array(depth);
      case '"': {
        auto text = parse_string();
        if (!text) return std::nullopt;
        return JsonValue(std::move(*text));
      }
      case 't':
        if (literal("true")) return JsonValue(true);
        return std::nullopt;
      case 'f':
        if (literal("false")) return JsonValue(false);
        return std::nullopt;
      case 'n':
        if (literal("null")) return JsonValue(nullptr);
        return std::nullopt;
      default:
        // Whatever starts no other value ends here, including a stray `]` or the end of the text;
        // parse_number refuses it for want of a digit.
        return parse_number();
    }
  }

  std::optional<JsonValue> parse_object(int depth) {
    ++pos_;  // '{'
    JsonValue::Object members;
    skip_space();
    // The empty object is settled before the loop, since the loop insists on a member. That is
    // also why `{"a":1,}` fails: after a comma a new key must follow.
    if (peek() == '}') {
      ++pos_;
      return JsonValue(std::move(members));
    }
    for (;;) {
      skip_space();
      if (peek() != '"') return std::nullopt;
      auto key = parse_string();
      if (!key) return std::nullopt;
      skip_space();
      if (peek() != ':') return std::nullopt;
      ++pos_;
      skip_space();
      auto value = parse_value(depth + 1);
      if (!value) return std::nullopt;
      // Repeated keys are all kept, in order; find() later returns the first of them.
      members.emplace_back(std::move(*key), std::move(*value));
      skip_space();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() != '}') return std::nullopt;
      ++pos_;
      return JsonValue(std::move(members));
    }
  }

  std::optional<JsonValue> parse_array(int depth) {
    ++pos_;  // '['
    JsonValue::Array items;
    skip_space();
    if (peek() == ']') {
      ++pos_;
      return JsonValue(std::move(items));
    }
    for (;;) {
      skip_space();
      // After a comma a value is required, so in `[1,]` the `]` reaches parse_number and the array
      // is refused.
      auto value = parse_value(depth + 1);
      if (!value) return std::nullopt;
      items.push_back(std::move(*value));
      skip_space();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() != ']') return std::nullopt;
      ++pos_;
      return JsonValue(std::move(items));
    }
  }

  std::optional<unsigned> hex4() {
    // Checked up front so that the loop can index without a bounds test. The subtraction cannot
    // wrap, as `pos_` never passes the end.
    if (text_.size() - pos_ < 4) return std::nullopt;
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      // Each digit shifts the earlier ones up by four bits: `00e9` gives 0, 0, 0xE, then 0xE9.
      value <<= 4U;
      if (c >= '0' && c <= '9') {
        value |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return value;
  }

  // The lead byte carries the top bits and the length, each later byte six more bits under 0x80.
  // 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC. Surrogates must be dealt with before the
  // call, since this method does not look for them.
  static void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6U)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3FU)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12U)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6U) & 0x3FU)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3FU)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18U)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12U) & 0x3FU)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6U) & 0x3FU)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3FU)));
    }
  }

  std::optional<std::string> parse_string() {
    ++pos_;  // '"'
    std::string out;
    for (;;) {
      if (at_end()) return std::nullopt;
      // Read as unsigned, because with a signed char the bytes from 0x80 up would be negative and
      // fall to the control character test below.
      const auto c = static_cast<unsigned char>(text_[pos_++]);
      if (c == '"') return out;
      if (c < 0x20) return std::nullopt;
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        continue;
      }
      if (at_end()) return std::nullopt;
      const char escape = text_[pos_++];
      switch (escape) {
        case '"':
        case '\\':
        case '/':
          out.push_back(escape);
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          auto cp = hex4();
          if (!cp) return std::nullopt;
          if (*cp >= 0xD800 && *cp <= 0xDBFF) {
            if (!literal("\\u")) return std::nullopt;
            const auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
            *cp = 0x10000 + ((*cp - 0xD800) << 10U) + (*low - 0xDC00);
          } else if (*cp >= 0xDC00 && *cp <= 0xDFFF) {
            // A low surrogate with no high one before it stands for no character.
            return std::nullopt;
          }
          append_utf8(out, *cp);
          break;
        }
        default:
          return std::nullopt;
      }
    }
  }

  std::optional<JsonValue> parse_number() {
    const std::size_t start = pos_;
    auto digits = [this] {
      const std::size_t from = pos_;
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
      return pos_ - from;
    };
    if (peek() == '-') ++pos_;
    // A leading zero stands alone: `01` yields 0 with the cursor on the `1`, which the caller then
    // refuses as neither a separator nor the end.
    if (peek() == '0') {
      ++pos_;
    } else if (digits() == 0) {
      return std::nullopt;
    }
    if (peek() == '.') {
      ++pos_;
      if (digits() == 0) return std::nullopt;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (digits() == 0) return std::nullopt;
    }
    // strtod needs a terminated string, which a view into the text is not. The grammar has been
    // checked by now, so forms that only strtod knows, such as hexadecimal, never reach it.
    const std::string number(text_.substr(start, pos_ - start));
    return JsonValue(std::strtod(number.c_str(), nullptr));
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

const JsonValue* JsonValue::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const auto& [name, value] : object()) {
    if (name == key) return &value;
  }
  return nullptr;
}

// The reference points into this value's own members and lasts only as long as they do. A value
// that is no object throws as well, since find() gives null for it.
const JsonValue& JsonValue::at(std::string_view key) const {
  if (const JsonValue* value = find(key)) return *value;
  throw std::out_of_range("no member " + std::string(key));
}

std::vector<std::string> JsonValue::keys() const {
  std::vector<std::string> names;
  if (!is_object()) return names;
  for (const auto& member : object()) names.push_back(member.first);
  return names;
}

std::optional<JsonValue> parse_json(std::string_view text) { return Parser(text).document(); }

}  // namespace curve_probe::testing
