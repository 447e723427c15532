// The small texts of the probe: base64 identity, endpoint, port numbers, request.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "probe/address/endpoint.hpp"
#include "probe/connection/base64.hpp"
#include "probe/ledger/ledger_status.hpp"

namespace curve_probe {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Base64, EncodesAsRfc4648) {
  struct Case {
    std::string_view bytes;
    std::string_view text;
  };
  using namespace std::string_view_literals;
  constexpr Case CASES[] = {
      {""sv, ""sv},
      {"f"sv, "Zg=="sv},
      {"fo"sv, "Zm8="sv},
      {"foo"sv, "Zm9v"sv},
      {"foob"sv, "Zm9vYg=="sv},
      {"fooba"sv, "Zm9vYmE="sv},
      {"foobar"sv, "Zm9vYmFy"sv},
      {"\xfb\xff\xbf"sv, "+/+/"sv},
      {"\0\0"sv, "AAA="sv},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(base64_encode(bytes_of(c.bytes)), c.text);
  }
  // The socket identity: 32 key bytes, as every version of the probe has sent them.
  const std::vector<std::uint8_t> key(32, 0xff);
  EXPECT_EQ(base64_encode(key), "//////////////////////////////////////////8=");
  std::vector<std::uint8_t> counting(32);
  for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(base64_encode(counting), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
}

TEST(Endpoint, JoinsAddressAndPortUnchanged) {
  EXPECT_EQ(make_endpoint("127.0.0.1", "9701"), "tcp://127.0.0.1:9701");
  EXPECT_EQ(make_endpoint("", ""), "tcp://:");
  EXPECT_EQ(make_endpoint(" a\"b", "x:y"), "tcp:// a\"b:x:y");
}

TEST(Endpoint, BracketsIpv6LiteralsAndLeavesEverythingElse) {
  struct Case {
    std::string_view address;
    bool ipv6;
    std::string_view endpoint;
  };
  constexpr Case CASES[] = {
      {"::1", true, "tcp://[::1]:9702"},
      {"[::1]", true, "tcp://[::1]:9702"},
      {"2001:db8::7", true, "tcp://[2001:db8::7]:9702"},
      {"::ffff:127.0.0.1", true, "tcp://[::ffff:127.0.0.1]:9702"},
      {"fe80::1%lo", true, "tcp://[fe80::1%lo]:9702"},
      {"[fe80::1%lo]", true, "tcp://[fe80::1%lo]:9702"},
      {"127.0.0.1", false, "tcp://127.0.0.1:9702"},
      {"localhost", false, "tcp://localhost:9702"},  // text only, never looked up
      {"", false, "tcp://:9702"},
      {"[]", false, "tcp://[]:9702"},
      {"[node.example]", false, "tcp://[node.example]:9702"},  // text only, never looked up
      {"1:2", false, "tcp://1:2:9702"},
      {"::1]", false, "tcp://::1]:9702"},
      {"[::1", false, "tcp://[::1:9702"},
      {"::1 ", false, "tcp://::1 :9702"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(std::string(c.address));
    EXPECT_EQ(is_ipv6_literal(c.address), c.ipv6);
    EXPECT_EQ(make_endpoint(c.address, "9702"), c.endpoint);
  }
  using namespace std::string_view_literals;
  EXPECT_FALSE(is_ipv6_literal("::1\0x"sv)) << "a NUL does not end the text early";
}

// The names a probe may look up itself: what libzmq would hand to getaddrinfo as it stands.
// Everything else goes to libzmq unchanged, which refuses it or reads it its own way. The names
// are text only here, never looked up.
TEST(Endpoint, HostNamesAreNamesLibzmqWouldLookUpAsTheyStand) {
  struct Case {
    std::string_view address;
    bool name;
  };
  constexpr Case CASES[] = {
      {"localhost", true},
      {"node-1.example.org", true},
      {"node_1.example.", true},
      {"a", true},
      {"127.1", true},      // not a dotted quad: getaddrinfo reads it, as libzmq's look-up would
      {"1.2.3.4.5", true},  // looked up, as libzmq does
      {"127.0.0.1", false},
      {"0.0.0.0", false},
      {"::1", false},
      {"[::1]", false},
      {"fe80::1%lo", false},
      {"node%lo", false},                   // a zone, which libzmq reads
      {"127.0.0.1:0;node.example", false},  // a source address, which libzmq binds
      {"[node.example]", false},
      {"", false},
      {"-node", false},
      {".node", false},
      {"_node", false},
      {"node example", false},
      {"node/1", false},
      {"*", false},
      {"n\xc3\xb6"
       "de",
       false},  // n, o with diaeresis, de
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(std::string(c.address));
    EXPECT_EQ(is_host_name(c.address), c.name);
  }
}

TEST(Endpoint, PortNumbersAreDecimalFrom0To65535) {
  struct Case {
    std::string_view port;
    bool number;
  };
  constexpr Case CASES[] = {
      {"0", true},           {"1", true},
      {"9701", true},        {"65535", true},
      {"065535", true},      {"00", true},
      {"65536", false},      {"70000", false},
      {"4294967296", false}, {"99999999999999999999", false},
      {"", false},           {"abc", false},
      {"5555x", false},      {"x5555", false},
      {"+5555", false},      {"-1", false},
      {" 5555", false},      {"5555 ", false},
      {"55.5", false},       {"*", false},
      {"0x10", false},       {"\xd9\xa5", false},  // ARABIC-INDIC DIGIT FIVE
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(std::string(c.port));
    EXPECT_EQ(is_port_number(c.port), c.number);
  }
}

TEST(LedgerStatusRequest, IsExactlyTheFixedLine) {
  constexpr std::string_view EXPECTED =
      "{ \"op\": \"LEDGER_STATUS\", \"txnSeqNo\": 0, \"merkleRoot\": null, \"ledgerId\": 0, "
      "\"ppSeqNo\": null, \"viewNo\": null, \"protocolVersion\": 2}";
  EXPECT_EQ(LEDGER_STATUS_REQUEST, EXPECTED);
  EXPECT_EQ(LEDGER_STATUS_REQUEST.size(), 129u);
  EXPECT_EQ(LEDGER_STATUS_REQUEST.find('\0'), std::string_view::npos);
  EXPECT_EQ(LEDGER_STATUS_REQUEST.find('\n'), std::string_view::npos);
}

}  // namespace
}  // namespace curve_probe
