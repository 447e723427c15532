// The tests' JSON reading: one strict document, members in the order written, no member twice.
#include "json_document.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace curve_probe::testing {
namespace {

// Checks the parser from both sides: the first test reads members back in written order, the
// second feeds it bad texts and expects the matching exception, then a valid near miss. The names
// run b, a and d, c because a parser that sorted them would pass with alphabetical input.
TEST(JsonDocument, KeepsTheOrderOfTheMembers) {
  // The newline sits in an ordinary literal, as a raw one would hold a backslash and an n.
  const auto document = parse_json_document(R"({"b":1,"a":{"d":null,"c":[true]}})"
                                            "\n");
  std::vector<std::string> keys;
  for (const auto& member : document.items()) keys.push_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(document.at("a").begin().key(), "d");
}

TEST(JsonDocument, RefusesAnythingButOneWellFormedDocument) {
  struct Case {
    const char* name;
    const char* text;
    bool duplicate;
  };
  constexpr Case cases[] = {
      {"empty", "", false},
      {"two documents", "{} {}", false},
      {"trailing comma", R"({"a":1,})", false},
      {"cut short", R"({"a":)", false},
      {"control character in a string", "[\"a\tb\"]", false},
      {"single quotes", "{'a':1}", false},
      {"member twice", R"({"a":1,"a":1})", true},
      {"member twice deep down", R"({"a":[{"b":1,"c":2,"b":3}]})", true},
      {"empty name twice", R"({"":1,"":2})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // parse_error does not derive from std::runtime_error, so neither expectation can pass on the
    // other's exception.
    if (c.duplicate) {
      EXPECT_THROW((void)parse_json_document(c.text), std::runtime_error);
    } else {
      EXPECT_THROW((void)parse_json_document(c.text), nlohmann::json::parse_error);
    }
  }
  // The same name in sibling objects is two members, not one twice.
  EXPECT_NO_THROW((void)parse_json_document(R"([{"a":1},{"a":2}])"));
}

}  // namespace
}  // namespace curve_probe::testing
