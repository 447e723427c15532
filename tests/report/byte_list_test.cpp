// How a frame that is no reply is shown.
#include "report/byte_list.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "errors/utf8.hpp"

namespace curve_probe {
namespace {

// Views the text's own bytes without a copy, so the text must outlive the span; the literals in
// the table below do.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(ReplyFrame, ValidUtf8IsTheReplyAndOtherBytesAreListed) {
  struct Case {
    std::string_view frame;
    bool reply;
    std::string_view shown;  // the byte list of a frame that is no reply
  };
  using namespace std::string_view_literals;
  // The sv suffix takes its length from the literal, so an embedded NUL counts: "\xff\x00"sv is
  // two bytes and is listed as [255, 0], where a plain C string would end after the first.
  constexpr Case CASES[] = {
      {""sv, true, ""sv},
      {"{\"op\": \"LEDGER_STATUS\"}"sv, true, ""sv},
      {"\0"sv, true, ""sv},
      {"\xc3\xa9"sv, true, ""sv},
      {"\xff\x00"sv, false, "[255, 0]"sv},
      {"\x80"sv, false, "[128]"sv},
      {"ok\xc3"sv, false, "[111, 107, 195]"sv},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.frame)));
    const auto bytes = bytes_of(c.frame);
    ASSERT_EQ(is_valid_utf8(bytes), c.reply);
    if (!c.reply) {
      EXPECT_EQ(byte_list(bytes), c.shown);
    }
  }
  // No row of the table can ask for this: an empty frame is valid UTF-8, so the loop skips its
  // byte list.
  EXPECT_EQ(byte_list({}), "[]");
}

}  // namespace
}  // namespace curve_probe
