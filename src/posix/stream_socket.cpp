// getaddrinfo, getpeername and getnameinfo, FIONREAD and shutdown.
#include "posix/stream_socket.hpp"

#include <netdb.h>
#include <sys/ioctl.h>

#include <array>
#include <cstring>

namespace curve_probe {

// Wraps the socket calls of a server, turning their C structures into owned values. Look-ups copy
// getaddrinfo's list into a vector and free it, so callers hold no pointer into it. The helpers
// that take a descriptor only borrow it and leave it open.
std::string AddressLookupError::text() const { return ::gai_strerror(code); }

Result<std::vector<ListenAddress>, AddressLookupError> listening_addresses(const std::string& host,
                                                                           std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may give the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int looked_up = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (looked_up != 0) return Err{AddressLookupError{looked_up}};
  std::vector<ListenAddress> addresses;
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    // An address longer than the storage would overrun it in the memcpy below, so it is skipped.
    if (address->ai_addrlen > sizeof(sockaddr_storage)) continue;
    ListenAddress one;
    std::memcpy(&one.storage, address->ai_addr, address->ai_addrlen);
    one.length = address->ai_addrlen;
    addresses.push_back(one);
  }
  ::freeaddrinfo(found);
  return addresses;
}

// NI_NUMERICHOST keeps this from a reverse name look-up, which could block.
std::string peer_address_of(int fd) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  std::array<char, NI_MAXHOST> host{};
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
      ::getnameinfo(reinterpret_cast<const sockaddr*>(&peer), length, host.data(), host.size(),
                    nullptr, 0, NI_NUMERICHOST) != 0) {
    return {};
  }
  return host.data();
}

bool has_unread_bytes(int fd) {
  int pending = 0;
  // A failed ioctl counts as unread bytes.
  return ::ioctl(fd, FIONREAD, &pending) != 0 || pending > 0;
}

void shut_down(int fd) { (void)::shutdown(fd, SHUT_RDWR); }

}  // namespace curve_probe
