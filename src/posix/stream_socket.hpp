// What a TCP server asks of the system besides its descriptors: the addresses to listen on for a
// name, a connected socket's peer, its unread bytes and its shutdown.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "errors/result.hpp"

namespace curve_probe {

// One address to bind a stream socket to.
struct ListenAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  int family() const noexcept { return storage.ss_family; }
  const sockaddr* get() const noexcept { return reinterpret_cast<const sockaddr*>(&storage); }
};

// Why getaddrinfo found no address: its code (EAI_NONAME, ...).
struct AddressLookupError {
  int code = 0;
  std::string text() const;  // gai_strerror's: "Name or service not known"
};

// The addresses `host` (a name or a numeric address) and `port` listen on, in getaddrinfo's
// order; its reason where it found none.
Result<std::vector<ListenAddress>, AddressLookupError> listening_addresses(const std::string& host,
                                                                           std::uint16_t port);

// The numeric address (without the port) of the peer of connected socket `fd`; empty where the
// system does not say (a peer gone already).
std::string peer_address_of(int fd);

// Whether bytes came on `fd` that were not read yet (or the system would not say).
bool has_unread_bytes(int fd);

// Shuts both directions of `fd` down; fails only on a socket the peer has reset already, which
// closes as well.
void shut_down(int fd);

}  // namespace curve_probe
