// What the kernel queues on a socket that asked for IP_RECVERR or IPV6_RECVERR: the ICMP error
// that came back for a packet the socket sent, and the address of the host that sent the error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace curve_probe {

// One ICMP (or ICMPv6) error as the error queue gives it.
struct IcmpReport {
  int family = 0;         // AF_INET: ICMP; AF_INET6: ICMPv6
  std::uint8_t type = 0;  // ICMP type (11: time exceeded; ICMPv6 3)
  std::uint8_t code = 0;  // ICMP code
  int error_number = 0;   // what the kernel made of it (EHOSTUNREACH, ...)
  std::string offender;   // the sender's address as a literal; empty where none came with it

  friend bool operator==(const IcmpReport&, const IcmpReport&) = default;
};

// The ICMP error in the control messages `control` of a recvmsg(MSG_ERRQUEUE): nothing where they
// hold none (an error of this host's own, a message cut short, another kind of control message).
// Reads the bytes only as far as their own lengths say, whatever they hold.
std::optional<IcmpReport> read_icmp_report(std::span<const std::byte> control);

}  // namespace curve_probe
