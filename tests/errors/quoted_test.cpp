// The quoted form that diagnostics give to outside texts.
#include "errors/quoted.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace curve_probe {
namespace {

TEST(Quoted, EscapesWhatCouldMisleadAReader) {
  struct Case {
    std::string_view text;
    std::string_view quoted;
  };
  using namespace std::string_view_literals;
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

TEST(Quoted, TheStartOfALongTextIsCutWhereACharacterStarts) {
  // A text of exactly the limit gets no marker. Once cut, the marker gives the full length in
  // bytes, not the length kept.
  EXPECT_EQ(quoted_start("abc", 3), "\"abc\"");
  EXPECT_EQ(quoted_start("abcd", 3), "\"abc\"... (4 bytes)");
  EXPECT_EQ(quoted_start("ab\xc3\xa9", 3), "\"ab\"... (4 bytes)");  // not half of the é
  EXPECT_EQ(quoted_start(std::string(1 << 20, '/'), 4), "\"////\"... (1048576 bytes)");
}

}  // namespace
}  // namespace curve_probe
