// Reading the error queue's control messages as the kernel writes them, and as it never would.
#include "posix/icmp_report.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <vector>

namespace curve_probe {
namespace {

// One control message of `level` and `type` holding `error` and, where `family` is not
// AF_UNSPEC, an offender of that family at `address`; `cut` bytes fewer in its length.
std::vector<std::byte> control_message(int level, int type, sock_extended_err error, int family,
                                       const char* address, std::size_t cut = 0) {
  // The error comes first and the offender's address directly behind it, which is where the kernel
  // puts it and where SO_EE_OFFENDER looks.
  std::vector<std::byte> data(sizeof(error));
  std::memcpy(data.data(), &error, sizeof(error));
  // AF_UNSPEC matches neither branch: the data then ends with the error, and `address` is not
  // read.
  if (family == AF_INET) {
    sockaddr_in offender{};
    offender.sin_family = AF_INET;
    EXPECT_EQ(::inet_pton(AF_INET, address, &offender.sin_addr), 1);
    data.resize(sizeof(error) + sizeof(offender));
    std::memcpy(data.data() + sizeof(error), &offender, sizeof(offender));
  } else if (family == AF_INET6) {
    sockaddr_in6 offender{};
    offender.sin6_family = AF_INET6;
    EXPECT_EQ(::inet_pton(AF_INET6, address, &offender.sin6_addr), 1);
    data.resize(sizeof(error) + sizeof(offender));
    std::memcpy(data.data() + sizeof(error), &offender, sizeof(offender));
  }
  // CMSG_SPACE includes the padding up to the next header, so the buffer may be longer than the
  // length the header declares; the padding stays zero.
  std::vector<std::byte> buffer(CMSG_SPACE(data.size()));
  cmsghdr header{};
  // `cut` lowers only the declared length; the bytes themselves stay in the buffer. With an IPv4
  // offender the data is 16 + 16 bytes, so a cut of 4 leaves the error whole and 12 bytes of the
  // address. Without an offender the same cut leaves 12 of the error's 16 bytes.
  header.cmsg_len = CMSG_LEN(data.size()) - cut;
  header.cmsg_level = level;
  header.cmsg_type = type;
  std::memcpy(buffer.data(), &header, sizeof(header));
  // CMSG_LEN(0) is the header's size with its alignment padding, the offset at which CMSG_DATA
  // finds the data.
  std::memcpy(buffer.data() + CMSG_LEN(0), data.data(), data.size());
  return buffer;
}

// The errno is the same for every message, which is why each expected report below carries
// EHOSTUNREACH; type and code are what tell the reports apart.
sock_extended_err icmp_error(std::uint8_t origin, std::uint8_t type, std::uint8_t code) {
  sock_extended_err error{};
  error.ee_errno = EHOSTUNREACH;
  error.ee_origin = origin;
  error.ee_type = type;
  error.ee_code = code;
  return error;
}

TEST(IcmpReport, ReadsTheErrorAndItsSenderAndNothingElse) {
  struct Case {
    const char* name;
    std::vector<std::byte> control;
    std::optional<IcmpReport> expected;
  };
  // A damaged offender costs only the sender's text, while a damaged error costs the whole report.
  // Level and origin must also agree: an ICMPv6 origin at SOL_IP gives nothing, although each is
  // valid by itself.
  const Case cases[] = {
      {"a router's time exceeded",
       control_message(SOL_IP, IP_RECVERR, icmp_error(SO_EE_ORIGIN_ICMP, 11, 0), AF_INET,
                       "198.18.3.2"),
       IcmpReport{AF_INET, 11, 0, EHOSTUNREACH, "198.18.3.2"}},
      {"an ICMPv6 unreachable",
       control_message(SOL_IPV6, IPV6_RECVERR, icmp_error(SO_EE_ORIGIN_ICMP6, 1, 4), AF_INET6,
                       "2001:db8:3::2"),
       IcmpReport{AF_INET6, 1, 4, EHOSTUNREACH, "2001:db8:3::2"}},
      {"no offender with it",
       control_message(SOL_IP, IP_RECVERR, icmp_error(SO_EE_ORIGIN_ICMP, 3, 1), AF_UNSPEC, ""),
       IcmpReport{AF_INET, 3, 1, EHOSTUNREACH, ""}},
      {"an offender cut short",
       control_message(SOL_IP, IP_RECVERR, icmp_error(SO_EE_ORIGIN_ICMP, 11, 0), AF_INET,
                       "198.18.3.2", 4),
       IcmpReport{AF_INET, 11, 0, EHOSTUNREACH, ""}},
      {"this host's own error",
       control_message(SOL_IP, IP_RECVERR, icmp_error(SO_EE_ORIGIN_LOCAL, 0, 0), AF_UNSPEC, ""),
       std::nullopt},
      {"an ICMP origin on the other family's level",
       control_message(SOL_IP, IP_RECVERR, icmp_error(SO_EE_ORIGIN_ICMP6, 3, 0), AF_UNSPEC, ""),
       std::nullopt},
      {"another kind of message",
       control_message(SOL_SOCKET, SO_TIMESTAMP, icmp_error(SO_EE_ORIGIN_ICMP, 11, 0), AF_UNSPEC,
                       ""),
       std::nullopt},
      {"an error cut short",
       control_message(SOL_IP, IP_RECVERR, icmp_error(SO_EE_ORIGIN_ICMP, 11, 0), AF_UNSPEC, "", 4),
       std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    EXPECT_EQ(read_icmp_report(each.control), each.expected);
  }
}

// A length that claims more than the buffer holds, or less than a header, ends the reading.
TEST(IcmpReport, TakesNoLengthBeyondTheBuffer) {
  // This message can be read as it stands, so the length written over it below is the only reason
  // left for an empty result.
  std::vector<std::byte> control =
      control_message(SOL_IP, IP_RECVERR, icmp_error(SO_EE_ORIGIN_ICMP, 11, 0), AF_INET, "1.2.3.4");
  // One byte past the buffer's end, then two lengths shorter than the header itself. Zero matters
  // most to a loop that steps by the declared length, since it would never leave this header.
  for (const std::size_t length : {control.size() + 1, std::size_t{1}, std::size_t{0}}) {
    SCOPED_TRACE(length);
    cmsghdr header{};
    std::memcpy(&header, control.data(), sizeof(header));
    header.cmsg_len = length;
    // Each round damages a fresh copy, so no bad length carries over into the next.
    std::vector<std::byte> bad = control;
    std::memcpy(bad.data(), &header, sizeof(header));
    EXPECT_EQ(read_icmp_report(bad), std::nullopt);
  }
}

}  // namespace
}  // namespace curve_probe
