// The strict JSON reading of the tests, over nlohmann-json: the document parsed as usual, and its
// member names checked in a SAX pass of their own. (The parser's callback would do both at once,
// but it looks through the enclosing array at the end of every object: quadratic in a report of
// many targets.)
#include "json_document.hpp"

#include <cstddef>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

namespace curve_probe::testing {
namespace {

// Keeps the member names of each object being read, and the first name met twice in one.
class DuplicateNames : public nlohmann::json_sax<nlohmann::ordered_json> {
 public:
  bool null() override { return true; }
  bool boolean(bool /*value*/) override { return true; }
  bool number_integer(number_integer_t /*value*/) override { return true; }
  bool number_unsigned(number_unsigned_t /*value*/) override { return true; }
  bool number_float(number_float_t /*value*/, const string_t& /*text*/) override { return true; }
  bool string(string_t& /*value*/) override { return true; }
  bool binary(binary_t& /*value*/) override { return true; }
  bool start_object(std::size_t /*elements*/) override {
    open_objects_.emplace_back();
    return true;
  }
  bool key(string_t& name) override {
    if (!open_objects_.back().insert(name).second && !twice_) twice_ = name;
    return true;
  }
  bool end_object() override {
    open_objects_.pop_back();
    return true;
  }
  bool start_array(std::size_t /*elements*/) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& /*error*/) override {
    return false;  // the document was parsed whole before: not reached
  }

  const std::optional<std::string>& twice() const { return twice_; }

 private:
  std::vector<std::set<std::string>> open_objects_;
  std::optional<std::string> twice_;
};

}  // namespace

nlohmann::ordered_json parse_json_document(const std::string& text) {
  auto document = nlohmann::ordered_json::parse(text);
  DuplicateNames names;
  (void)nlohmann::ordered_json::sax_parse(text, &names);
  if (names.twice()) throw std::runtime_error("member \"" + *names.twice() + "\" named twice");
  return document;
}

}  // namespace curve_probe::testing
