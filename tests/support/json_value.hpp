// A strict little JSON parser for tests that read the program's JSON output as data, not text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace curve_probe::testing {

class JsonValue {
 public:
  using Array = std::vector<JsonValue>;
  // Members in the order written, so that tests can check the order too.
  using Object = std::vector<std::pair<std::string, JsonValue>>;
  using Variant = std::variant<std::nullptr_t, bool, double, std::string, Array, Object>;

  JsonValue() = default;
  explicit JsonValue(Variant value) : value_(std::move(value)) {}

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(value_); }
  bool is_bool() const { return std::holds_alternative<bool>(value_); }
  bool is_number() const { return std::holds_alternative<double>(value_); }
  bool is_string() const { return std::holds_alternative<std::string>(value_); }
  bool is_array() const { return std::holds_alternative<Array>(value_); }
  bool is_object() const { return std::holds_alternative<Object>(value_); }

  // The value as that type; std::bad_variant_access when it is another.
  bool boolean() const { return std::get<bool>(value_); }
  double number() const { return std::get<double>(value_); }
  const std::string& string() const { return std::get<std::string>(value_); }
  const Array& array() const { return std::get<Array>(value_); }
  const Object& object() const { return std::get<Object>(value_); }

  // The member named `key` of an object; nothing when there is none (or this is no object).
  const JsonValue* find(std::string_view key) const;
  // The member named `key`; std::out_of_range when there is none.
  const JsonValue& at(std::string_view key) const;
  // The member names in order.
  std::vector<std::string> keys() const;

 private:
  Variant value_;
};

// The one JSON value `text` holds (RFC 8259: white space around it allowed, nothing else; no
// trailing commas, no control characters inside strings, \u escapes with surrogate pairs turned
// into UTF-8); nothing when `text` is not exactly that.
std::optional<JsonValue> parse_json(std::string_view text);

}  // namespace curve_probe::testing
