// Reading the program's JSON output in tests: nlohmann-json's strict parser, with the members
// kept in the order written so that tests can check the order too.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace curve_probe::testing {

// The one JSON document `text` holds (white space around it allowed, nothing else). Throws
// nlohmann::json::parse_error when `text` is not exactly that, and std::runtime_error when an
// object names a member twice (the parser alone would keep the last one silently).
nlohmann::ordered_json parse_json_document(const std::string& text);

}  // namespace curve_probe::testing
