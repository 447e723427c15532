// A non-blocking TCP connection for a look at the wire: it connects, sends a few bytes and reads
// what the peer sends, each call at once and never waiting.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>

#include "errors/result.hpp"
#include "posix/connect_start.hpp"
#include "posix/file_descriptor.hpp"
#include "posix/posix_error.hpp"

namespace curve_probe {

// Non-blocking and closed on exec. A call interrupted by a signal is made again. Move-only; a
// default-made one holds no socket (fd() -1).
class TcpStream {
 public:
  TcpStream() noexcept = default;

  // A new stream socket of `family` (AF_INET, AF_INET6); socket's error where it cannot be had.
  static Result<TcpStream, PosixError> open(int family) noexcept;

  int fd() const noexcept { return socket_.get(); }

  // Starts connecting to `address`; the connect's error where it failed at once (ENETUNREACH).
  Result<ConnectStart, PosixError> connect(const sockaddr* address, socklen_t size) noexcept;
  // SO_ERROR: how the connect ended once the socket is ready (0: connected), cleared by the read;
  // getsockopt's own error number where the read itself fails.
  int take_error() noexcept;
  // Sends what it can of `bytes` (never SIGPIPE): how many it took, or nothing where the socket
  // has no room now (EAGAIN).
  Result<std::optional<std::size_t>, PosixError> send_some(
      std::span<const std::uint8_t> bytes) noexcept;
  // Reads what has come into `room`: how many bytes, 0 once the peer has closed its side, or
  // nothing where none is there now (EAGAIN).
  Result<std::optional<std::size_t>, PosixError> receive_some(
      std::span<std::uint8_t> room) noexcept;

  // Closes now; fd() is -1 afterwards.
  void close() noexcept { socket_.reset(); }

 private:
  explicit TcpStream(FileDescriptor socket) noexcept : socket_(std::move(socket)) {}

  FileDescriptor socket_;
};

static_assert(!std::is_copy_constructible_v<TcpStream> &&
              std::is_nothrow_move_constructible_v<TcpStream> &&
              std::is_nothrow_move_assignable_v<TcpStream>);

}  // namespace curve_probe
