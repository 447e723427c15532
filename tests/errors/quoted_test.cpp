// The quoted form that diagnostics give to outside texts.
#include "errors/quoted.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace curve_probe {
namespace {

// Feeds quoted() plain text, quote marks, control bytes and broken UTF-8, and compares the whole
// result, surrounding quotes included.
TEST(Quoted, EscapesWhatCouldMisleadAReader) {
  struct Case {
    std::string_view text;
    std::string_view quoted;
  };
  using namespace std::string_view_literals;
  // The sv suffix keeps the NUL row one byte long; from a plain pointer the view would end at the
  // NUL and be empty.
  constexpr Case CASES[] = {
      {"Invalid argument", "\"Invalid argument\""},
      {"", "\"\""},
      {"a\"b'c\\d", "\"a\\\"b\\'c\\\\d\""},
      {"\t\n\r", "\"\\t\\n\\r\""},
      {"\x1b[31m"sv, "\"\\u{1b}[31m\""},
      {"\0"sv, "\"\\u{0}\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"a\xff", "\"a\\xff\""},
      {"\xc3", "\"\\xc3\""},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(quoted(c.text), c.quoted);
  }
}

}  // namespace
}  // namespace curve_probe
