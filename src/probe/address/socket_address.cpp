// Socket addresses from IP literals and from resolver answers, and back to literal text.
#include "probe/address/socket_address.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <array>
#include <charconv>
#include <cstring>

#include "probe/address/endpoint.hpp"

namespace curve_probe {
namespace {

// The socket API takes every address family through the one generic type.
template <typename Specific>
Specific* as(sockaddr_storage& storage) noexcept {
  return reinterpret_cast<Specific*>(&storage);
}
template <typename Specific>
const Specific* as(const sockaddr_storage& storage) noexcept {
  return reinterpret_cast<const Specific*>(&storage);
}

// An interface name or number; nothing when no interface has that name.
std::optional<std::uint32_t> zone_index(const std::string& zone) {
  std::uint32_t number = 0;
  const char* end = zone.data() + zone.size();
  // An empty zone has to be kept out here, since from_chars would stop at once with its pointer
  // equal to `end`. "2" is taken as an index without asking whether that interface exists; "eth0"
  // stops at its first letter and is looked up by name.
  if (!zone.empty() && std::from_chars(zone.data(), end, number).ptr == end) return number;
  const unsigned index = if_nametoindex(zone.c_str());
  if (index == 0) return std::nullopt;
  return index;
}

}  // namespace

std::optional<SocketAddress> SocketAddress::from_literal(std::string_view ip, std::uint16_t port) {
  // Tested on the whole text, zone included, because is_ipv6_literal looks only at the part before
  // "%" and the C calls below stop at a NUL.
  if (ip.find('\0') != std::string_view::npos) return std::nullopt;
  SocketAddress address;
  const std::string text(ip);
  if (auto* v4 = as<sockaddr_in>(address.storage_);
      inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    address.size_ = sizeof(sockaddr_in);
    return address;
  }
  // Host names end here. Past this test an opening bracket is sure to have its closing one, so
  // both can be cut off unchecked.
  if (!is_ipv6_literal(ip)) return std::nullopt;
  if (ip.starts_with('[')) ip = ip.substr(1, ip.size() - 2);
  // Searched once the brackets are gone, so that "[fe80::1%eth0]" yields the zone "eth0" and not
  // "eth0]".
  const auto percent = ip.find('%');
  auto* v6 = as<sockaddr_in6>(address.storage_);
  if (inet_pton(AF_INET6, std::string(ip.substr(0, percent)).c_str(), &v6->sin6_addr) != 1) {
    return std::nullopt;
  }
  if (percent != std::string_view::npos) {
    const auto zone = zone_index(std::string(ip.substr(percent + 1)));
    if (!zone) return std::nullopt;
    // The scope id stays in host byte order, unlike the port.
    v6->sin6_scope_id = *zone;
  }
  v6->sin6_family = AF_INET6;
  v6->sin6_port = htons(port);
  address.size_ = sizeof(sockaddr_in6);
  return address;
}

std::optional<SocketAddress> SocketAddress::from_sockaddr(const sockaddr* address, socklen_t size) {
  if (address == nullptr) return std::nullopt;
  // The exact size for the family bounds the memcpy below and lets port() and ip_text() pick the
  // structure by family alone.
  const bool v4 = address->sa_family == AF_INET && size == sizeof(sockaddr_in);
  const bool v6 = address->sa_family == AF_INET6 && size == sizeof(sockaddr_in6);
  if (!v4 && !v6) return std::nullopt;
  SocketAddress copy;
  std::memcpy(&copy.storage_, address, size);
  copy.size_ = size;
  return copy;
}

const sockaddr* SocketAddress::get() const noexcept {
  return reinterpret_cast<const sockaddr*>(&storage_);
}

std::uint16_t SocketAddress::port() const noexcept {
  if (family() == AF_INET) return ntohs(as<sockaddr_in>(storage_)->sin_port);
  // Both factories return only AF_INET or AF_INET6 addresses, so whatever is not IPv4 is IPv6
  // here.
  return ntohs(as<sockaddr_in6>(storage_)->sin6_port);
}

std::string SocketAddress::ip_text() const {
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (family() == AF_INET) {
    inet_ntop(AF_INET, &as<sockaddr_in>(storage_)->sin_addr, text.data(), text.size());
    return text.data();
  }
  const auto* v6 = as<sockaddr_in6>(storage_);
  inet_ntop(AF_INET6, &v6->sin6_addr, text.data(), text.size());
  std::string ip = text.data();
  // Scope id 0 means no zone. The number reads back through from_literal to the same scope id,
  // also where the zone was first given as an interface name.
  if (v6->sin6_scope_id != 0) ip.append("%").append(std::to_string(v6->sin6_scope_id));
  return ip;
}

std::optional<std::uint16_t> parse_port(std::string_view text) noexcept {
  if (!is_port_number(text)) return std::nullopt;
  std::uint16_t port = 0;
  // The result needs no check: is_port_number has already ensured digits only and a value that
  // fits 16 bits.
  std::from_chars(text.data(), text.data() + text.size(), port);
  return port;
}

}  // namespace curve_probe
