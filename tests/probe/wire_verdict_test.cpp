// From what a TCP check found to the reason it makes certain, and the words of the finding.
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

Bytes zmtp3(std::string_view mechanism) {
  // Filled in place rather than grown: g++ 12 at -O2 takes an insert after a list for an
  // access out of bounds (a false -Warray-bounds).
  Bytes greeting(GREETING_BYTES, 0);
  constexpr std::uint8_t START[] = {0xFF, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x7F, 3, 1};
  std::copy(std::begin(START), std::end(START), greeting.begin());
  std::copy(mechanism.begin(), mechanism.end(), greeting.begin() + std::size(START));
  return greeting;
}

TcpCheckResult read_result(const Bytes& bytes, bool closed) {
  TcpCheckResult result;
  result.greeting = read_greeting(bytes, closed);
  return result;
}

TcpCheckResult connect_failed(int error_number) {
  TcpCheckResult result;
  result.connect_error =
      ConnectError{classify_connect_error(error_number), error_number, std::strerror(error_number)};
  return result;
}

TEST(WireVerdict, SettlesWhatTheWireShowedAndNothingElse) {
  struct Case {
    const char* name;
    TcpCheckResult result;
    std::optional<Reason> reason;
    std::string finding;
  };
  const Bytes zmtp2 = {0xFF, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x7F, 0x01, 0x05};
  const std::string http = "HTTP/1.0 400 Bad Request\r\n";
  const Bytes curve = zmtp3("CURVE");
  const Case cases[] = {
      {"refused", connect_failed(ECONNREFUSED), Reason::Refused,
       std::string("connect(): ") + std::strerror(ECONNREFUSED)},
      {"no route", connect_failed(EHOSTUNREACH), Reason::Unreachable,
       std::string("connect(): ") + std::strerror(EHOSTUNREACH)},
      {"local rule", connect_failed(EPERM), Reason::Blocked,
       std::string("connect(): ") + std::strerror(EPERM)},
      {"no answer", connect_failed(ETIMEDOUT), Reason::TcpTimeout,
       std::string("connect(): ") + std::strerror(ETIMEDOUT)},
      {"no local port", connect_failed(EADDRNOTAVAIL), {}, ""},
      {"NULL", read_result(zmtp3("NULL"), false), Reason::NotCurve,
       "the node's port speaks ZeroMQ with the NULL mechanism, not CURVE"},
      {"PLAIN", read_result(zmtp3("PLAIN"), false), Reason::NotCurve,
       "the node's port speaks ZeroMQ with the PLAIN mechanism, not CURVE"},
      {"no mechanism", read_result(zmtp3(""), false), Reason::NotCurve,
       "the node's port speaks ZeroMQ with no mechanism, not CURVE"},
      {"unprintable", read_result(zmtp3("CURVE\x01"), false), Reason::NotCurve,
       "the node's port speaks ZeroMQ with the 0x435552564501 mechanism, not CURVE"},
      {"ZMTP 2.0", read_result(zmtp2, false), Reason::NotCurve,
       "the node's port speaks ZeroMQ before 3.0 (major version 1), which has no CURVE"},
      {"CURVE", read_result(curve, false), Reason::HandshakeRejected,
       "the node's port speaks ZeroMQ with CURVE and did not take this client's handshake: the "
       "key given is not this node's key, or the node's key has changed"},
      {"HTTP", read_result(Bytes(http.begin(), http.end()), true), Reason::NotZeromq,
       R"(the node's port answered with bytes that are not ZeroMQ: "HTTP/1.0 400 Bad")"},
      {"closed at once", read_result({}, true), {}, ""},
      {"silent", read_result({}, false), {}, ""},
      {"cut short", read_result(Bytes(curve.begin(), curve.begin() + 20), true), {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto verdict = wire_verdict(c.result);
    ASSERT_EQ(verdict.has_value(), c.reason.has_value());
    if (!verdict) continue;
    EXPECT_EQ(reason_code(verdict->reason), reason_code(*c.reason));
    EXPECT_EQ(verdict->finding, c.finding);
  }
}

}  // namespace
}  // namespace curve_probe
