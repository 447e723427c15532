// JSON strings, numbers and the comma bookkeeping.
#include "main/json_writer.hpp"

#include "errors/utf8.hpp"

namespace curve_probe {
namespace {

// The length of the UTF-8 sequence that `lead` begins, 0 for a byte that begins none.
std::size_t sequence_length(unsigned char lead) noexcept {
  // C0 and C1 could only begin overlong forms and F5 upwards would pass U+10FFFF, so those leads
  // return 0 below, just like the continuation bytes 80 to BF.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

std::string json_string(std::string_view text) {
  constexpr const char* HEX = "0123456789abcdef";
  std::string out = "\"";
  out.reserve(text.size() + 2);
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = sequence_length(c);
      // The lead byte gives only the length, so the bytes after it still have to pass
      // is_valid_utf8. The bound comes first because substr would silently shorten a sequence cut
      // off by the end of the text.
      if (length != 0 && i + length <= text.size() && is_valid_utf8(text.substr(i, length))) {
        out.append(text.substr(i, length));
        i += length;
      } else {
        out.append("\\ufffd");
        // Only one byte is given up, so that a good character right behind a broken sequence
        // survives: the bytes E2 82 41 become two replacements and then "A".
        ++i;
      }
      continue;
    }
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(HEX[c >> 4U]);
          out.push_back(HEX[c & 0xFU]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
  return out;
}

std::string milliseconds_text(std::int64_t us) {
  std::string text = us < 0 ? "-" : "";
  // Built from the magnitude in unsigned arithmetic, so that no value overflows on the way.
  const std::uint64_t magnitude =
      us < 0 ? 0 - static_cast<std::uint64_t>(us) : static_cast<std::uint64_t>(us);
  text += std::to_string(magnitude / 1000);
  const std::string fraction = std::to_string(magnitude % 1000);
  text += '.';
  // Without the leading zeros 12045 us would read 12.45 instead of 12.045. The sign is already in
  // the text, so -5 us keeps its minus although its whole part is 0: -0.005.
  text.append(3 - fraction.size(), '0');
  text += fraction;
  return text;
}

// Runs ahead of each key and value. A value behind a key takes no comma and uses up the flag;
// otherwise the innermost container decides, and with none open nothing is written.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

JsonWriter& JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  // Pushed only after before_value, which has to settle the comma in the enclosing container
  // first.
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  out_ += '}';
  // Needs an open container, since popping an empty vector is undefined. The parent's entry is
  // then on top again and already false, so its next member gets a comma.
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  out_ += ']';
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  before_value();
  out_ += json_string(name);
  out_ += ':';
  // The key has taken the member's comma, so the value must not add another: in {"a":1,"b":2} the
  // second comma check comes from "b", not from 2.
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
  before_value();
  out_ += json_string(text);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::integer(std::int64_t value) {
  before_value();
  out_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::milliseconds(std::int64_t us) {
  before_value();
  out_ += milliseconds_text(us);
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_ += "null";
  return *this;
}

}  // namespace curve_probe
