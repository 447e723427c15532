// The request head reader on bytes that come a few at a time.
#include "exporter/request_head.hpp"

#include <gtest/gtest.h>

#include <string>

namespace curve_probe::exporter {
namespace {

struct Fed {
  HeadCheck check;
  std::size_t fed = 0;  // bytes given when the reader decided
};

// Gives `reader` the bytes `step` at a time, as reads from a socket would, until it decides.
Fed feed(HeadReader& reader, const std::string& bytes, std::size_t step) {
  Fed fed;
  while (fed.fed < bytes.size()) {
    fed.fed = std::min(bytes.size(), fed.fed + step);
    fed.check = reader.next(std::string_view(bytes).substr(0, fed.fed));
    if (fed.check.kind != HeadCheck::Kind::More) return fed;
  }
  return fed;
}

TEST(HeadReader, DecidesAlikeWhateverTheReadsAndWaitsForTheBody) {
  const std::string request =
      "POST /x HTTP/1.1\r\nHost: x\r\nrange: bytes=0-,0-\r\nContent-Length: 3\r\n\r\nabcGET /";
  for (const std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{7}, request.size()}) {
    SCOPED_TRACE(step);
    HeadReader reader{HeadLimits{}};
    // Not whole before the body's last byte.
    const Fed short_of_body = feed(reader, request.substr(0, request.find("abc") + 2), step);
    EXPECT_EQ(short_of_body.check.kind, HeadCheck::Kind::More);
    const Fed fed = feed(reader, request, step);
    ASSERT_EQ(fed.check.kind, HeadCheck::Kind::Whole) << fed.check.status_line;
    // The Range header is dropped; the body and whatever came after it follow the head.
    const std::size_t head_end = request.find("\r\n\r\n") + 4;
    EXPECT_GE(fed.fed, head_end + 3);
    EXPECT_EQ(fed.check.request, "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\n" +
                                     request.substr(head_end, fed.fed - head_end));
  }
}

TEST(HeadReader, RefusesALongLineAsSoonAsItIsTooLong) {
  HeadLimits limits;
  limits.max_line_bytes = 64;
  limits.max_request_line_bytes = 32;
  const struct {
    std::string bytes;
    std::string status;
    std::size_t line_start;
    std::size_t limit;
  } cases[] = {
      {"GET /" + std::string(100, 'a'), "414", 0, 32},
      {"GET / HTTP/1.1\r\nX: " + std::string(100, 'a'), "431", 16, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    for (const std::size_t step : {std::size_t{1}, std::size_t{5}}) {
      HeadReader reader(limits);
      const Fed fed = feed(reader, c.bytes, step);
      ASSERT_EQ(fed.check.kind, HeadCheck::Kind::Refuse);
      EXPECT_TRUE(fed.check.status_line.starts_with(c.status)) << fed.check.status_line;
      // Decided within a read of the limit, not at the end of the bytes.
      EXPECT_LE(fed.fed, c.line_start + c.limit + step);
    }
  }
}

}  // namespace
}  // namespace curve_probe::exporter
