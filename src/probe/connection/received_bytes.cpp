// TCP_INFO over the descriptors libzmq reports. <linux/tcp.h>, not <netinet/tcp.h>: glibc's
// struct tcp_info ends before tcpi_bytes_received (Linux 4.1).
#include "probe/connection/received_bytes.hpp"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstddef>
#include <optional>

namespace curve_probe {
namespace {

// The connection's count, or nothing where `fd` is no TCP socket or the kernel keeps none.
std::optional<std::uint64_t> bytes_received(int fd) noexcept {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
  if (size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
    return std::nullopt;
  }
  return info.tcpi_bytes_received;
}

std::optional<ino_t> socket_inode(int fd) noexcept {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) return std::nullopt;
  return status.st_ino;
}

std::optional<std::uint16_t> peer_port(int fd) noexcept {
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  // The socket API takes every address family through the one generic type.
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return std::nullopt;
  if (peer.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(&peer)->sin_port);
  }
  if (peer.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_port);
  }
  return std::nullopt;
}

}  // namespace

void ReceivedBytes::connected(int fd) noexcept {
  fd_ = -1;
  const std::optional<ino_t> inode = socket_inode(fd);
  if (!inode || peer_port(fd) != node_port_) return;
  const std::optional<std::uint64_t> received = bytes_received(fd);
  if (!received) return;
  fd_ = fd;
  inode_ = *inode;
  counted_ = *received;
  total_ += static_cast<std::int64_t>(*received);
}

bool ReceivedBytes::count() noexcept {
  if (fd_ < 0) return false;
  const std::optional<std::uint64_t> received =
      socket_inode(fd_) == inode_ ? bytes_received(fd_) : std::nullopt;
  if (!received || *received < counted_) {
    fd_ = -1;  // closed by libzmq since: its last bytes were counted or are gone with it
    return false;
  }
  total_ += static_cast<std::int64_t>(*received - counted_);
  counted_ = *received;
  return true;
}

}  // namespace curve_probe
