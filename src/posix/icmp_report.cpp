// Reading the kernel's extended socket errors (linux/errqueue.h) out of control messages.
#include "posix/icmp_report.hpp"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstring>

namespace curve_probe {
namespace {

// The offender's address, which follows the extended error in the same control message.
std::string offender_text(const std::byte* after, std::size_t room) {
  sa_family_t family = AF_UNSPEC;
  if (room < sizeof(family)) return {};
  std::memcpy(&family, after, sizeof(family));
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (family == AF_INET && room >= sizeof(sockaddr_in)) {
    sockaddr_in address{};
    std::memcpy(&address, after, sizeof(address));
    if (::inet_ntop(AF_INET, &address.sin_addr, text.data(), text.size()) != nullptr) {
      return text.data();
    }
  } else if (family == AF_INET6 && room >= sizeof(sockaddr_in6)) {
    sockaddr_in6 address{};
    std::memcpy(&address, after, sizeof(address));
    if (::inet_ntop(AF_INET6, &address.sin6_addr, text.data(), text.size()) != nullptr) {
      return text.data();
    }
  }
  return {};
}

}  // namespace

std::optional<IcmpReport> read_icmp_report(std::span<const std::byte> control) {
  // The control messages are walked by hand rather than with CMSG_NXTHDR, which reads the next
  // header before it has checked that it lies within the buffer.
  std::size_t at = 0;
  while (control.size() - at >= sizeof(cmsghdr)) {
    cmsghdr header{};
    std::memcpy(&header, control.data() + at, sizeof(header));
    if (header.cmsg_len < CMSG_LEN(0) || header.cmsg_len > control.size() - at) return std::nullopt;
    const std::size_t data_size = header.cmsg_len - CMSG_LEN(0);
    const std::byte* data = control.data() + at + CMSG_LEN(0);
    const bool v4 = header.cmsg_level == SOL_IP && header.cmsg_type == IP_RECVERR;
    const bool v6 = header.cmsg_level == SOL_IPV6 && header.cmsg_type == IPV6_RECVERR;
    if ((v4 || v6) && data_size >= sizeof(sock_extended_err)) {
      sock_extended_err error{};
      std::memcpy(&error, data, sizeof(error));
      const bool icmp = (v4 && error.ee_origin == SO_EE_ORIGIN_ICMP) ||
                        (v6 && error.ee_origin == SO_EE_ORIGIN_ICMP6);
      if (!icmp) return std::nullopt;
      return IcmpReport{v4 ? AF_INET : AF_INET6, error.ee_type, error.ee_code,
                        static_cast<int>(error.ee_errno),
                        offender_text(data + sizeof(error), data_size - sizeof(error))};
    }
    const std::size_t step = CMSG_ALIGN(header.cmsg_len);
    if (step == 0 || step > control.size() - at) return std::nullopt;
    at += step;
  }
  return std::nullopt;
}

}  // namespace curve_probe
