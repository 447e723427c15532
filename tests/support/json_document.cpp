// The strict JSON reading of the tests, over nlohmann-json.
#include "json_document.hpp"

#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

namespace curve_probe::testing {

// Parses strictly while a callback watches for a name repeated within one object, which the
// finished document could no longer show. A syntax error throws from the parse itself, ahead of
// any duplicate.
nlohmann::ordered_json parse_json_document(const std::string& text) {
  using Event = nlohmann::ordered_json::parse_event_t;
  std::vector<std::set<std::string>> open_objects;  // the member names of each object being read
  std::optional<std::string> twice;
  auto document = nlohmann::ordered_json::parse(
      text, [&](int /*depth*/, Event event, nlohmann::ordered_json& parsed) {
        switch (event) {
          case Event::object_start:
            open_objects.emplace_back();
            break;
          case Event::key:
            // The back is the innermost open object: in {"a":[{"b":1,"b":2}]} the second b meets
            // the set {b}, not {a}. Only the first repeat is kept.
            if (!open_objects.back().insert(parsed.get<std::string>()).second && !twice) {
              twice = parsed.get<std::string>();
            }
            break;
          case Event::object_end:
            open_objects.pop_back();
            break;
          default:
            break;
        }
        // Returning false would drop the value from the document.
        return true;
      });
  if (twice) throw std::runtime_error("member \"" + *twice + "\" named twice");
  return document;
}

}  // namespace curve_probe::testing
