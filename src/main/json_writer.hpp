// A small JSON writer for the one object of "--output json": no external library, strings
// escaped so that whatever a text holds, the output stays one valid JSON value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace curve_probe {

// `text` as a JSON string: in double quotes, with '"', '\' and every control character escaped
// (\n, \t, ..., \u001f) and any byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string json_string(std::string_view text);

// "12.345": `us` microseconds as milliseconds with three decimals, a JSON number.
std::string milliseconds_text(std::int64_t us);

// Builds one JSON value in memory, compactly, putting the commas in. Members are written as
// key() followed by one value (or a nested object or array).
class JsonWriter {
 public:
  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);

  JsonWriter& string(std::string_view text);
  JsonWriter& boolean(bool value);
  JsonWriter& integer(std::int64_t value);
  JsonWriter& milliseconds(std::int64_t us);
  JsonWriter& null();

  // The text written so far.
  const std::string& text() const noexcept { return out_; }

 private:
  void before_value();

  std::string out_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  bool after_key_ = false;
};

}  // namespace curve_probe
