#include "free_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace curve_probe::testing {
namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A TCP socket bound to 127.0.0.1 and an ephemeral port, listening with `backlog` where one is
// given, and the port the kernel chose.
LoopbackListener bind_loopback(std::optional<int> backlog) {
  FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) fail("no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The socket API takes every address family through the one generic type.
  auto* generic = reinterpret_cast<sockaddr*>(&address);
  if (::bind(socket.get(), generic, size) != 0) fail("no free loopback port");
  if (backlog && ::listen(socket.get(), *backlog) != 0) fail("listen failed");
  if (::getsockname(socket.get(), generic, &size) != 0) fail("getsockname failed");
  return {std::move(socket), ntohs(address.sin_port)};
}

}  // namespace

std::uint16_t free_port() { return bind_loopback(std::nullopt).port; }

ClosedPort hold_closed_port() {
  LoopbackListener bound = bind_loopback(std::nullopt);
  return {std::move(bound.socket), bound.port};
}

LoopbackListener listen_on_loopback(int backlog) { return bind_loopback(backlog); }

}  // namespace curve_probe::testing
