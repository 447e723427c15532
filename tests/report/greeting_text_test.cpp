// The line that tells what the node's greeting showed.
#include "report/greeting_text.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "greeting_bytes.hpp"

namespace curve_probe {
namespace {

using testing::Bytes;
using testing::bytes_of;
using testing::first;
using testing::zmtp3;

TEST(Greeting, ExplainsInOneLine) {
  // A ten-byte signature (0xFF, eight bytes of length, 0x7F) followed by major version 1. The 12
  // bytes are far fewer than the 64 of a full greeting, yet the version byte settles the line even
  // with the connection still open.
  const Bytes zmtp2 = {0xFF, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x7F, 0x01, 0x05};
  struct Case {
    Bytes bytes;
    bool closed;
    std::string line;
  };
  // For short input the closed flag decides the words: no bytes is "none, the peer closed the
  // connection" or "none within the wait". A lone 0xFF from a closed peer is not ZeroMQ, while
  // 0xFF, 0 on an open connection may still become a greeting. A mechanism with an unprintable
  // byte is shown in hex, "\x01X" as 0x0158, and foreign text is cut to 16 bytes though the count
  // tells all 26.
  const Case cases[] = {
      {zmtp3("NULL", 0), false, "greeting from the node: ZMTP 3.1, mechanism NULL"},
      {zmtp3("CURVE", 1, 3, 0), false, "greeting from the node: ZMTP 3.0, mechanism CURVE"},
      {zmtp3("", 0), false, "greeting from the node: ZMTP 3.1, no mechanism"},
      {zmtp3("\x01X", 0), false, "greeting from the node: ZMTP 3.1, mechanism 0x0158"},
      {zmtp2, false, "greeting from the node: ZMTP before 3.0 (major version 1)"},
      {bytes_of("HTTP/1.0 400 Bad Request\r\n"), true,
       R"(greeting from the node: not ZeroMQ (26 bytes: "HTTP/1.0 400 Bad"))"},
      {bytes_of("\r"), false, R"(greeting from the node: not ZeroMQ (1 byte: "\r"))"},
      {{}, true, "greeting from the node: none, the peer closed the connection"},
      {{0xFF}, true, R"(greeting from the node: not ZeroMQ (1 byte: "\xff"))"},
      {first(zmtp3("NULL", 0), 20), true,
       "greeting from the node: ZeroMQ, cut short after 20 bytes"},
      {{}, false, "greeting from the node: none within the wait"},
      {{0xFF, 0}, false, "greeting from the node: incomplete within the wait (2 of 64 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(explain_greeting(read_greeting(c.bytes, c.closed)), c.line);
  }
}

}  // namespace
}  // namespace curve_probe
