// Binding to port 0 of the loopback address and reading the port back.
#include "posix/loopback_port.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <utility>

namespace curve_probe {

Result<HeldPort, PosixError> hold_loopback_port() noexcept {
  auto socket = FileDescriptor::adopt(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), "socket");
  if (!socket) return Err{socket.error()};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API's own cast
  auto* generic = reinterpret_cast<sockaddr*>(&address);
  if (::bind(socket.value().get(), generic, length) != 0) return Err{PosixError::last("bind")};
  if (::getsockname(socket.value().get(), generic, &length) != 0) {
    return Err{PosixError::last("getsockname")};
  }
  return HeldPort{std::move(socket).value(), ntohs(address.sin_port)};
}

}  // namespace curve_probe
