// UTF-8 validation at the edges of the encoding.
#include "errors/utf8.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace curve_probe {
namespace {

TEST(Utf8, AcceptsWellFormedAndRefusesEverythingElse) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  using namespace std::string_view_literals;
  constexpr Case CASES[] = {
      {""sv, true},
      {"plain ascii"sv, true},
      {"\0"sv, true},
      {"\xc3\xa9"sv, true},          // é
      {"\xe2\x82\xac"sv, true},      // €
      {"\xf0\x9f\x98\x80"sv, true},  // U+1F600
      {"\xf4\x8f\xbf\xbf"sv, true},  // U+10FFFF
      {"\xff\x00"sv, false},
      {"\x80"sv, false},              // lone continuation
      {"\xc3"sv, false},              // cut short
      {"\xc0\xaf"sv, false},          // overlong
      {"\xe0\x80\xaf"sv, false},      // overlong
      {"\xed\xa0\x80"sv, false},      // surrogate
      {"\xf4\x90\x80\x80"sv, false},  // above U+10FFFF
      {"ok\xe2\x82"sv, false},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
}

}  // namespace
}  // namespace curve_probe
