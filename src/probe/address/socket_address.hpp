// One IPv4 or IPv6 address and TCP port in the form the socket calls take, made from the text of
// an IP literal without any name look-up, or taken from a resolver's answer.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace curve_probe {

class SocketAddress {
 public:
  // `ip`: an IPv4 literal ("127.0.0.1"), or an IPv6 literal bare or in brackets ("::1",
  // "[::1]"), a zone after "%" allowed (an interface name or number: "fe80::1%eth0"). Nothing
  // for any other text, host names included: those go to AsyncResolver.
  static std::optional<SocketAddress> from_literal(std::string_view ip, std::uint16_t port);
  // An AF_INET or AF_INET6 address of `size` bytes; nothing for another family or size.
  static std::optional<SocketAddress> from_sockaddr(const sockaddr* address, socklen_t size);

  int family() const noexcept { return storage_.ss_family; }
  // For connect(): the address and its size.
  const sockaddr* get() const noexcept;
  socklen_t size() const noexcept { return size_; }
  std::uint16_t port() const noexcept;
  // The address alone as a literal: "127.0.0.1", "::1", "fe80::1%2" (the zone as its number),
  // for make_endpoint, so that libzmq connects to the address found without a look-up of its own.
  std::string ip_text() const;

 private:
  SocketAddress() = default;
  sockaddr_storage storage_{};
  socklen_t size_ = 0;
};

// The port of a text for which is_port_number holds; nothing for any other text.
std::optional<std::uint16_t> parse_port(std::string_view text) noexcept;

}  // namespace curve_probe
