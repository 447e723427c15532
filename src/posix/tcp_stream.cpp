// The non-blocking TCP connection's calls.
#include "posix/tcp_stream.hpp"

#include <cerrno>

namespace curve_probe {

// Each call makes one attempt on a non-blocking socket and returns, leaving the waiting to the
// caller's poll. A connect that is under way is finished by polling the descriptor and then taking
// its error. Sending and receiving retry only when a signal interrupts them.
Result<TcpStream, PosixError> TcpStream::open(int family) noexcept {
  auto socket = FileDescriptor::adopt(
      ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0), "socket");
  if (!socket) return Err{socket.error()};
  return TcpStream(std::move(socket).value());
}

Result<ConnectStart, PosixError> TcpStream::connect(const sockaddr* address,
                                                    socklen_t size) noexcept {
  if (::connect(socket_.get(), address, size) == 0) return ConnectStart::Connected;
  // The usual answer of a non-blocking connect: the handshake goes on in the kernel.
  if (errno == EINPROGRESS) return ConnectStart::InProgress;
  return Err{PosixError::last("connect")};
}

int TcpStream::take_error() noexcept {
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

Result<std::optional<std::size_t>, PosixError> TcpStream::send_some(
    std::span<const std::uint8_t> bytes) noexcept {
  for (;;) {
    const ssize_t n =
        ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // A short count is a success: if 3 of 10 bytes were taken, the caller sends the other 7 later.
    if (n >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(n));
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<std::size_t>();
    if (errno != EINTR) return Err{PosixError::last("send")};
  }
}

Result<std::optional<std::size_t>, PosixError> TcpStream::receive_some(
    std::span<std::uint8_t> room) noexcept {
  for (;;) {
    const ssize_t n = ::recv(socket_.get(), room.data(), room.size(), MSG_DONTWAIT);
    // 0 is returned as a value, distinct from the empty optional below: the first means the peer's
    // end (given a non-empty `room`), the second only that nothing is there yet.
    if (n >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(n));
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<std::size_t>();
    if (errno != EINTR) return Err{PosixError::last("recv")};
  }
}

}  // namespace curve_probe
