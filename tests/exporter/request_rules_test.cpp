// The head's rules without a socket: each refusal at its bound and just inside it.
#include "exporter/request_rules.hpp"

#include <gtest/gtest.h>

#include <string>

#include "exporter/http_server.hpp"

namespace curve_probe::exporter {
namespace {

// Runs check_head over a table of hand-built request heads, with no server or socket. Each row
// gives a head and the status expected, and one loop compares the verdict's refusal and its
// oversized flag with that row. The sizes in a head are plain numbers set by the row, not measured
// from its headers, so a row can cross one limit and stay inside the others.
struct Case {
  const char* what;
  RequestHead head;
  int status;  // 0: passes
};

TEST(RequestRules, RefuseOnlyWhatLibmicrohttpdLeavesToUs) {
  // Small bounds keep the rows short: a target of 10 passes and 11 gives 414, a head of 100 passes
  // and 101 gives 431.
  HttpLimits limits;
  limits.max_target_bytes = 10;
  limits.max_head_bytes = 100;
  limits.max_header_count = 3;
  limits.max_line_bytes = 40;
  limits.max_body_bytes = 5;
  // The same value under the two-letter name "XY" makes a line of 41 bytes, one past the bound.
  const std::string long_value(40 - 4 - 1, 'y');  // "X: " + value + "\r\n" is 40 bytes
  const Case cases[] = {
      {"plain GET", {"GET", "HTTP/1.1", 10, 100, {{"Host", "x"}}}, 0},
      {"HTTP/1.0", {"GET", "HTTP/1.0", 1, 10, {}}, 0},
      {"target too long", {"GET", "HTTP/1.1", 11, 10, {}}, 414},
      {"head too large", {"GET", "HTTP/1.1", 1, 101, {}}, 431},
      {"three headers", {"GET", "HTTP/1.1", 1, 10, {{"A", ""}, {"B", ""}, {"C", ""}}}, 0},
      {"four headers",
       {"GET", "HTTP/1.1", 1, 10, {{"A", ""}, {"B", ""}, {"C", ""}, {"D", ""}}},
       431},
      {"line at its bound", {"GET", "HTTP/1.1", 1, 10, {{"X", long_value}}}, 0},
      {"line too long", {"GET", "HTTP/1.1", 1, 10, {{"XY", long_value}}}, 431},
      {"unknown method", {"BREW", "HTTP/1.1", 1, 10, {}}, 400},
      {"other version", {"GET", "HTTP/1.2", 1, 10, {}}, 400},
      // A body is libmicrohttpd's to read, whatever the method.
      {"GET with a body", {"GET", "HTTP/1.1", 1, 10, {{"Content-Length", "5"}}}, 0},
      {"body too large", {"POST", "HTTP/1.1", 1, 10, {{"content-length", "6"}}}, 413},
      {"body past size_t",
       {"POST", "HTTP/1.1", 1, 10, {{"Content-Length", "9999999999999999999999"}}},
       413},
      {"the same length twice",
       {"POST", "HTTP/1.1", 1, 10, {{"Content-Length", "1"}, {"Content-Length", "1"}}},
       0},
      {"two lengths",
       {"POST", "HTTP/1.1", 1, 10, {{"Content-Length", "1"}, {"Content-Length", "2"}}},
       400},
      {"chunked", {"HEAD", "HTTP/1.1", 1, 10, {{"Transfer-Encoding", "chunked"}}}, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HeadVerdict verdict = check_head(c.head, limits);
    // A verdict without a refusal counts as 0, so passing and refused rows share one comparison.
    EXPECT_EQ(verdict.refusal ? verdict.refusal->status : 0, c.status);
    // Only 431 sets the flag; the 413 and 414 rows also exceed a limit but must leave it false.
    EXPECT_EQ(verdict.oversized, c.status == 431);
  }
}

}  // namespace
}  // namespace curve_probe::exporter
