// From what a TCP check found to the reason it makes certain, and what it found.
#include "probe/wire/wire_verdict.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace curve_probe {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a full-length ZMTP 3.1 greeting: ten signature bytes, two version bytes, then the
// mechanism name from offset 12. The rest stays zero, which pads the name and leaves the as-server
// byte at 0.
Bytes zmtp3(std::string_view mechanism) {
  // Filled in place rather than grown: g++ 12 at -O2 takes an insert after a list for an
  // access out of bounds (a false -Warray-bounds).
  Bytes greeting(GREETING_BYTES, 0);
  constexpr std::uint8_t START[] = {0xFF, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x7F, 3, 1};
  std::copy(std::begin(START), std::end(START), greeting.begin());
  // Nothing checks the length here, so a name has to fit its 20-byte field; the longest one used
  // below has six bytes.
  std::copy(mechanism.begin(), mechanism.end(), greeting.begin() + std::size(START));
  return greeting;
}

// Runs the real greeting parser on the bytes, with no connect error set. `closed` says whether the
// peer ended the connection after them, as opposed to merely sending no more.
TcpCheckResult read_result(const Bytes& bytes, bool closed) {
  TcpCheckResult result;
  result.greeting = read_greeting(bytes, closed);
  return result;
}

// The errno goes through classify_connect_error, so the table below covers the whole way from
// error number to verdict.
TcpCheckResult connect_failed(int error_number) {
  TcpCheckResult result;
  result.connect_error =
      ConnectError{classify_connect_error(error_number), error_number, std::strerror(error_number)};
  return result;
}

// Cases expecting no verdict matter as much as the others: an error of this machine, such as
// EADDRNOTAVAIL, or a greeting that is missing or cut short, proves nothing about the peer.
TEST(WireVerdict, SettlesWhatTheWireShowedAndNothingElse) {
  struct Case {
    const char* name;
    TcpCheckResult result;
    std::optional<WireVerdict> verdict;
  };
  using enum WireFinding;
  // Has the same signature as version 3, but the byte at index 10 is 1 instead of 3, and that
  // number becomes the verdict's detail.
  const Bytes zmtp2 = {0xFF, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x7F, 0x01, 0x05};
  // Longer than the detail may be: only the first 16 bytes, "HTTP/1.0 400 Bad", are expected back.
  const std::string http = "HTTP/1.0 400 Bad Request\r\n";
  const Bytes curve = zmtp3("CURVE");
  // In this table ConnectError is the enumerator brought in by `using enum`, which hides the
  // struct of that name used in connect_failed. The greeting cut to 20 bytes already holds the
  // whole name CURVE, in bytes 12 to 16, and must still give no verdict.
  const Case cases[] = {
      {"refused", connect_failed(ECONNREFUSED),
       WireVerdict{Reason::Refused, ConnectError, std::strerror(ECONNREFUSED)}},
      {"no route", connect_failed(EHOSTUNREACH),
       WireVerdict{Reason::Unreachable, ConnectError, std::strerror(EHOSTUNREACH)}},
      {"local rule", connect_failed(EPERM),
       WireVerdict{Reason::Blocked, ConnectError, std::strerror(EPERM)}},
      {"no answer", connect_failed(ETIMEDOUT),
       WireVerdict{Reason::TcpTimeout, ConnectError, std::strerror(ETIMEDOUT)}},
      {"no local port", connect_failed(EADDRNOTAVAIL), std::nullopt},
      {"NULL", read_result(zmtp3("NULL"), false),
       WireVerdict{Reason::NotCurve, OtherMechanism, "NULL"}},
      {"PLAIN", read_result(zmtp3("PLAIN"), false),
       WireVerdict{Reason::NotCurve, OtherMechanism, "PLAIN"}},
      {"no mechanism", read_result(zmtp3(""), false),
       WireVerdict{Reason::NotCurve, OtherMechanism, ""}},
      {"unprintable", read_result(zmtp3("CURVE\x01"), false),
       WireVerdict{Reason::NotCurve, OtherMechanism, "0x435552564501"}},
      {"ZMTP 2.0", read_result(zmtp2, false), WireVerdict{Reason::NotCurve, ZeromqBefore3, "1"}},
      {"CURVE", read_result(curve, false),
       WireVerdict{Reason::HandshakeRejected, CurveRefused, ""}},
      {"HTTP", read_result(Bytes(http.begin(), http.end()), true),
       WireVerdict{Reason::NotZeromq, NotZeromq, "HTTP/1.0 400 Bad"}},
      {"closed at once", read_result({}, true), std::nullopt},
      {"silent", read_result({}, false), std::nullopt},
      {"cut short", read_result(Bytes(curve.begin(), curve.begin() + 20), true), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto verdict = wire_verdict(c.result);
    // A mismatch ends the test here, so past the next line both optionals are known to hold a
    // verdict.
    ASSERT_EQ(verdict.has_value(), c.verdict.has_value());
    if (!verdict) continue;
    EXPECT_EQ(reason_code(verdict->reason), reason_code(c.verdict->reason));
    EXPECT_EQ(verdict->finding, c.verdict->finding);
    EXPECT_EQ(verdict->detail, c.verdict->detail);
  }
}

}  // namespace
}  // namespace curve_probe
