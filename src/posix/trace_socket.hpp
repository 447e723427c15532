// A TCP socket for tracing a path without privileges: its SYN leaves with a hop limit of the
// caller's, and the ICMP error a router sends back for it queues on the socket's error queue.
#pragma once

#include <sys/socket.h>

#include <optional>
#include <type_traits>

#include "errors/result.hpp"
#include "posix/connect_start.hpp"
#include "posix/file_descriptor.hpp"
#include "posix/icmp_report.hpp"
#include "posix/posix_error.hpp"

namespace curve_probe {

// Non-blocking, closed on exec, and closed with SO_LINGER 0: a connection the peer took is reset
// at the close, so that nothing half-open stays behind on it. Move-only.
class TraceSocket {
 public:
  // A new socket of `family` (AF_INET, AF_INET6) with IP_TTL (IPV6_UNICAST_HOPS) `hop_limit` and
  // IP_RECVERR (IPV6_RECVERR) set; the error of the first call that failed.
  static Result<TraceSocket, PosixError> open(int family, int hop_limit) noexcept;

  int fd() const noexcept { return socket_.get(); }

  // Starts connecting to `address`; the connect's error where it failed at once (ENETUNREACH).
  Result<ConnectStart, PosixError> connect(const sockaddr* address, socklen_t size) noexcept;
  // The next ICMP error on the error queue, nothing when the queue holds none (or only an error
  // of this host's own, which is taken off the queue all the same).
  Result<std::optional<IcmpReport>, PosixError> take_icmp_report() noexcept;
  // SO_ERROR: how the connect ended once the socket is writable (0: connected; ECONNREFUSED: the
  // peer reset it), cleared by the read.
  Result<int, PosixError> take_error() noexcept;

  // Closes now (resetting a connection the peer took).
  void close() noexcept { socket_.reset(); }

 private:
  explicit TraceSocket(FileDescriptor socket) noexcept : socket_(std::move(socket)) {}

  FileDescriptor socket_;
};

static_assert(!std::is_copy_constructible_v<TraceSocket> &&
              std::is_nothrow_move_constructible_v<TraceSocket> &&
              std::is_nothrow_move_assignable_v<TraceSocket>);

}  // namespace curve_probe
