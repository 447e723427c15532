// Socket addresses from the texts --zmq_ip and --zmq_port may hold, with no name look-up.
#include "probe/address/socket_address.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <optional>
#include <string_view>

namespace curve_probe {
namespace {

// Checks the two text parsers, for addresses and for ports, and the conversion from a raw
// sockaddr, each with input it must take and input it must refuse. Refusal is an empty optional
// throughout.
TEST(SocketAddress, TakesIpLiteralsOnly) {
  struct Case {
    std::string_view ip;
    int family;             // 0: not a literal
    // The text is normalised, not echoed: brackets go, hex digits become lower case, zero groups
    // are shortened and an interface name becomes its index, so %lo is expected as %1.
    std::string_view text;  // ip_text()
  };
  // The last entry's explicit length of 11 keeps the zero byte and the x in the view; a parser
  // that stopped at the zero byte would wrongly accept 127.0.0.1.
  constexpr Case CASES[] = {
      {"127.0.0.1", AF_INET, "127.0.0.1"},
      {"10.1.2.3", AF_INET, "10.1.2.3"},
      {"::1", AF_INET6, "::1"},
      {"[::1]", AF_INET6, "::1"},
      {"2001:DB8:0:0::7", AF_INET6, "2001:db8::7"},
      {"::ffff:127.0.0.1", AF_INET6, "::ffff:127.0.0.1"},
      {"fe80::1%1", AF_INET6, "fe80::1%1"},
      {"[fe80::1%lo]", AF_INET6, "fe80::1%1"},
      {"fe80::1%no-such-interface", 0, ""},
      {"localhost", 0, ""},
      {"node.example", 0, ""},  // a name is refused as text, never looked up
      {"1.2.3", 0, ""},
      {"127.0.0.1 ", 0, ""},
      {"[127.0.0.1]", 0, ""},
      {"[::1", 0, ""},
      {"", 0, ""},
      {std::string_view("127.0.0.1\0x", 11), 0, ""},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.ip);
    const auto address = SocketAddress::from_literal(c.ip, 9702);
    ASSERT_EQ(address.has_value(), c.family != 0);
    if (!address) continue;
    EXPECT_EQ(address->family(), c.family);
    EXPECT_EQ(address->port(), 9702);
    EXPECT_EQ(address->ip_text(), c.text);
    EXPECT_EQ(address->size(), c.family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
  }
}

TEST(SocketAddress, PortsAreDecimalNumbersUpTo65535) {
  struct Case {
    std::string_view text;
    std::optional<std::uint16_t> port;
  };
  // Port 0 is a valid result, distinct from the empty optional that stands for a refusal.
  constexpr Case CASES[] = {{"0", 0},      {"9702", 9702}, {"09702", 9702}, {"65535", 65535},
                            {"65536", {}}, {"", {}},       {"97x", {}},     {"-1", {}},
                            {" 9702", {}}, {"+9702", {}}};
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_port(c.text), c.port);
  }
}

TEST(SocketAddress, TakesOnlyInternetAddressesOfTheirSize) {
  const auto v4 = SocketAddress::from_literal("127.0.0.1", 1);
  ASSERT_TRUE(v4);
  const auto copy = SocketAddress::from_sockaddr(v4->get(), v4->size());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->ip_text(), "127.0.0.1");
  // One byte less than the family's structure needs is refused, so a truncated address is never
  // read past its end.
  EXPECT_FALSE(SocketAddress::from_sockaddr(v4->get(), v4->size() - 1));
  EXPECT_FALSE(SocketAddress::from_sockaddr(nullptr, 0));
  // On Linux a plain sockaddr is as large as a sockaddr_in, 16 bytes, so here the family alone
  // must cause the refusal.
  sockaddr unix_address{};
  unix_address.sa_family = AF_UNIX;
  EXPECT_FALSE(SocketAddress::from_sockaddr(&unix_address, sizeof unix_address));
}

}  // namespace
}  // namespace curve_probe
