// Reading a peer's greeting from the bytes it sent: the verdict at each length, open and closed,
// the fields of a ZMTP 3.x greeting, and the summary and explanation line made from them.
#include "probe/wire/greeting.hpp"

#include <gtest/gtest.h>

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

// Each case is read twice, since the same bytes can mean different things while the peer may still
// send and once it has closed. With the signature whole, a closed peer is Truncated rather than
// NotZmtp, so ten bytes are the least that prove a ZMTP peer.
TEST(Greeting, DecidesAsSoonAsTheBytesAllow) {
  const Bytes null = zmtp3("NULL", 0);
  // The byte after 0x7F, at index 10, is 0x01 and so below 3. That settles the kind at eleven
  // bytes, and the twelfth changes nothing, whether the peer is open or closed.
  const Bytes zmtp2 = {0xFF, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x7F, 0x01, 0x05};
  const Bytes http = bytes_of("HTTP/1.0 400 Bad Request\r\n");
  // The first byte is 0xFF as in a real greeting, so only the byte at index 9 can rule this out:
  // it is 0xFF where a signature has 0x7F.
  const Bytes telnet = {0xFF, 0xFD, 0x18, 0xFF, 0xFD, 0x20, 0xFF, 0xFD, 0x23, 0xFF, 0xFD};
  struct Case {
    const char* name;
    Bytes bytes;
    GreetingKind open;    // the peer may send more
    GreetingKind closed;  // the peer has closed
  };
  // From 33 to 63 bytes the two verdicts part: the as-server byte at index 32 is the last field,
  // so a closed peer has told everything and is Zmtp3, while an open one is still waited on for
  // its filler. At 32 bytes that field is lacking and a close gives Truncated.
  const Case cases[] = {
      {"nothing", {}, GreetingKind::Incomplete, GreetingKind::NotZmtp},
      {"0xFF alone", {0xFF}, GreetingKind::Incomplete, GreetingKind::NotZmtp},
      {"signature but its last byte", first(null, 9), GreetingKind::Incomplete,
       GreetingKind::NotZmtp},
      {"signature", first(null, 10), GreetingKind::Incomplete, GreetingKind::Truncated},
      {"signature and major 3", first(null, 11), GreetingKind::Incomplete, GreetingKind::Truncated},
      {"up to the mechanism", first(null, 32), GreetingKind::Incomplete, GreetingKind::Truncated},
      {"up to the as-server byte", first(null, 33), GreetingKind::Incomplete, GreetingKind::Zmtp3},
      {"one short of the filler", first(null, 63), GreetingKind::Incomplete, GreetingKind::Zmtp3},
      {"whole", null, GreetingKind::Zmtp3, GreetingKind::Zmtp3},
      {"ZMTP 2.0", zmtp2, GreetingKind::ZmtpBefore3, GreetingKind::ZmtpBefore3},
      {"ZMTP 2.0 up to its revision", first(zmtp2, 11), GreetingKind::ZmtpBefore3,
       GreetingKind::ZmtpBefore3},
      {"major 0",
       {0xFF, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x7F, 0x00},
       GreetingKind::ZmtpBefore3,
       GreetingKind::ZmtpBefore3},
      {"HTTP, first byte", first(http, 1), GreetingKind::NotZmtp, GreetingKind::NotZmtp},
      {"HTTP", http, GreetingKind::NotZmtp, GreetingKind::NotZmtp},
      {"ZMTP 1.0 identity", {0x01, 0x00}, GreetingKind::NotZmtp, GreetingKind::NotZmtp},
      {"0xFF then no 0x7F", telnet, GreetingKind::NotZmtp, GreetingKind::NotZmtp},
      {"padding of any value",
       {0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 0x7F},
       GreetingKind::Incomplete,
       GreetingKind::Truncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GreetingRead open = read_greeting(c.bytes);
    EXPECT_EQ(open.kind, c.open);
    // Holds because no case is longer than a greeting; longer input is counted only up to
    // GREETING_BYTES.
    EXPECT_EQ(open.bytes, c.bytes.size());
    EXPECT_EQ(read_greeting(c.bytes, true).kind, c.closed);
  }
}

TEST(Greeting, ReadsVersionMechanismAndAsServer) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint8_t major;
    std::uint8_t minor;
    std::string mechanism;
    bool printable;
    bool as_server;
    std::string version;  // of the summary
    std::string shown;    // the summary's mechanism
  };
  // The name fills its field, so no zero ends it. A reader that looked for a terminator would run
  // on into the as-server byte, which is 1 here.
  const Bytes twenty_letters = zmtp3("ABCDEFGHIJKLMNOPQRST", 1);
  // The length is given because a view made from the bare literal would stop at its zero and hold
  // just "NU".
  const Bytes inner_zero = zmtp3(std::string_view("NU\0L", 4), 0);
  // Only the zeros after a name are padding: "NU\0L" keeps its inner zero and comes back as four
  // bytes. A name that is not printable is shown in the summary as 0x and two hex digits a byte,
  // here 0x4e55004c. As-server is true for 7 as for 1, and major 4 still has the kind Zmtp3.
  const Case cases[] = {
      {"NULL", zmtp3("NULL", 0), 3, 1, "NULL", true, false, "3.1", "NULL"},
      {"PLAIN", zmtp3("PLAIN", 1), 3, 1, "PLAIN", true, true, "3.1", "PLAIN"},
      {"CURVE", zmtp3("CURVE", 1), 3, 1, "CURVE", true, true, "3.1", "CURVE"},
      {"ZMTP 3.0", zmtp3("CURVE", 1, 3, 0), 3, 0, "CURVE", true, true, "3.0", "CURVE"},
      {"a later major", zmtp3("CURVE", 1, 4, 2), 4, 2, "CURVE", true, true, "4.2", "CURVE"},
      {"as-server not 0 or 1", zmtp3("NULL", 7), 3, 1, "NULL", true, true, "3.1", "NULL"},
      {"all 20 bytes", twenty_letters, 3, 1, "ABCDEFGHIJKLMNOPQRST", true, true, "3.1",
       "ABCDEFGHIJKLMNOPQRST"},
      {"no name", zmtp3("", 0), 3, 1, "", true, false, "3.1", ""},
      {"a zero inside", inner_zero, 3, 1, std::string("NU\0L", 4), false, false, "3.1",
       "0x4e55004c"},
      {"not ASCII", zmtp3("\xc3\xa9\x7f", 0), 3, 1, "\xc3\xa9\x7f", false, false, "3.1",
       "0xc3a97f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GreetingRead read = read_greeting(c.bytes);
    // An ASSERT leaves the whole test, so after a wrong kind the later cases do not run either.
    ASSERT_EQ(read.kind, GreetingKind::Zmtp3);
    EXPECT_EQ(read.version_major, c.major);
    EXPECT_EQ(read.version_minor, c.minor);
    EXPECT_EQ(read.mechanism, c.mechanism);
    EXPECT_EQ(read.mechanism_printable, c.printable);
    EXPECT_EQ(read.as_server, c.as_server);
    ASSERT_TRUE(has_summary(read));
    const GreetingSummary summary = summarize(read);
    EXPECT_EQ(summary.version, c.version);
    EXPECT_EQ(summary.mechanism, c.shown);
    EXPECT_EQ(summary.as_server, c.as_server);
  }
}

TEST(Greeting, LooksAtNoMoreThanTheGreeting) {
  Bytes longer = zmtp3("CURVE", 1);
  // These bytes stand for traffic that arrived right behind the greeting; they must change neither
  // the kind nor the byte count.
  longer.insert(longer.end(), 100, 0xEE);
  const GreetingRead read = read_greeting(longer);
  EXPECT_EQ(read.kind, GreetingKind::Zmtp3);
  EXPECT_EQ(read.bytes, GREETING_BYTES);

  const Bytes text(200, 'x');
  const GreetingRead other = read_greeting(text);
  EXPECT_EQ(other.kind, GreetingKind::NotZmtp);
  EXPECT_EQ(other.bytes, GREETING_BYTES);
  // Of input that is not ZMTP only a short prefix is kept, however much was sent.
  EXPECT_EQ(other.start, std::string(NOT_ZMTP_START_BYTES, 'x'));
}

TEST(Greeting, SummaryOfAPeerBefore3IsItsMajorVersionAlone) {
  const Bytes zmtp2 = {0xFF, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x7F, 0x01, 0x05};
  const GreetingRead read = read_greeting(zmtp2);
  ASSERT_TRUE(has_summary(read));
  const GreetingSummary summary = summarize(read);
  // The 0x05 after the major byte must not turn up as a minor version, so this is "1" and not
  // "1.5".
  EXPECT_EQ(summary.version, "1");
  EXPECT_EQ(summary.mechanism, "");
  EXPECT_FALSE(summary.as_server);
  EXPECT_FALSE(has_summary(read_greeting(bytes_of("HTTP"))));
  // Forty bytes already hold every field, but the peer is taken as open, so the kind is Incomplete
  // and there is no summary yet.
  EXPECT_FALSE(has_summary(read_greeting(first(zmtp3("NULL", 0), 40))));
}

}  // namespace
}  // namespace curve_probe
