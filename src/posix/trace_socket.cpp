// The trace socket's options and its error queue.
#include "posix/trace_socket.hpp"

#include <netinet/in.h>

#include <array>
#include <cerrno>
#include <cstddef>

namespace curve_probe {
namespace {

// Sets a socket up so that routers' ICMP errors can be read from it. All options go on before the
// socket is handed out, so they hold for the first SYN. After the connect starts, the error queue
// gives the ICMP reports and SO_ERROR the connect's own outcome.
Status<PosixError> set_int(int fd, int level, int name, int value) noexcept {
  if (::setsockopt(fd, level, name, &value, sizeof(value)) == 0) return Unit{};
  return Err{PosixError::last("setsockopt")};
}

}  // namespace

Result<TraceSocket, PosixError> TraceSocket::open(int family, int hop_limit) noexcept {
  auto socket = FileDescriptor::adopt(
      ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0), "socket");
  if (!socket) return Err{socket.error()};
  // A borrowed number: `socket` keeps ownership and closes it on each early return below.
  const int fd = socket.value().get();
  const bool v6 = family == AF_INET6;
  // On with a time of 0 seconds, which makes close send a reset instead of the usual FIN.
  const linger reset{1, 0};
  if (::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset)) != 0) {
    return Err{PosixError::last("setsockopt")};
  }
  // The level must match the family, as IPv4 and IPv6 number their options separately.
  const int level = v6 ? IPPROTO_IPV6 : IPPROTO_IP;
  if (auto set = set_int(fd, level, v6 ? IPV6_UNICAST_HOPS : IP_TTL, hop_limit); !set) {
    return Err{set.error()};
  }
  // Without this option the kernel queues no ICMP errors for the socket to read.
  if (auto set = set_int(fd, level, v6 ? IPV6_RECVERR : IP_RECVERR, 1); !set) {
    return Err{set.error()};
  }
  return TraceSocket(std::move(socket).value());
}

Result<ConnectStart, PosixError> TraceSocket::connect(const sockaddr* address,
                                                      socklen_t size) noexcept {
  if (::connect(socket_.get(), address, size) == 0) return ConnectStart::Connected;
  if (errno == EINPROGRESS) return ConnectStart::InProgress;
  return Err{PosixError::last("connect")};
}

Result<std::optional<IcmpReport>, PosixError> TraceSocket::take_icmp_report() noexcept {
  // The control message holds the extended error and the offender's address; the data, the
  // start of our own SYN, is not looked at.
  alignas(cmsghdr) std::array<std::byte, 512> control{};
  std::array<std::byte, 64> data{};
  iovec vector{data.data(), data.size()};
  msghdr message{};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  // MSG_ERRQUEUE reads the queue of errors, not the stream, and takes one entry a call, so a
  // caller wanting all of them calls until nothing is left.
  const ssize_t got = ::recvmsg(socket_.get(), &message, MSG_ERRQUEUE | MSG_DONTWAIT);
  if (got < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<IcmpReport>{};
    return Err{PosixError::last("recvmsg")};
  }
  // recvmsg has set msg_controllen to the bytes it filled in, so the parser sees those and not the
  // whole 512.
  return read_icmp_report(std::span<const std::byte>(control.data(), message.msg_controllen));
}

Result<int, PosixError> TraceSocket::take_error() noexcept {
  int error = 0;
  socklen_t size = sizeof(error);
  if (::getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
    // Kept apart from the connect's outcome, which is returned as a value even when it is an error
    // number.
    return Err{PosixError::last("getsockopt")};
  }
  return error;
}

}  // namespace curve_probe
