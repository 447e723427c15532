// The bare client's socket calls.
#include "raw_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

namespace curve_probe::exporter {
namespace {

using Clock = std::chrono::steady_clock;

// The answers complete in `bytes`.
std::size_t answers_in(std::string_view bytes) {
  // `bytes` is the function's own view, so cutting answers off it leaves the caller's data whole.
  std::size_t count = 0;
  while (true) {
    const std::size_t head_end = bytes.find("\r\n\r\n");
    if (head_end == std::string_view::npos) return count;
    const std::string_view head = bytes.substr(0, head_end);
    std::size_t length = 0;
    if (const std::size_t at = head.find("Content-Length: "); at != std::string_view::npos) {
      // The name with its colon and space is 16 characters. When this is the last header, find
      // gives npos, the count stays huge and substr stops at the end of the head.
      length = std::stoul(std::string(head.substr(at + 16, head.find("\r\n", at) - at - 16)));
    }
    // A 60-byte head with a length of 10 needs 74 bytes, 4 of them the blank line's. Without the
    // header the body counts as empty.
    if (bytes.size() < head_end + 4 + length) return count;
    bytes.remove_prefix(head_end + 4 + length);
    ++count;
  }
}

}  // namespace

RawClient::RawClient(std::uint16_t port, const char* source) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  // A failed socket skips this block and is reported by the connect check below.
  if (fd_ >= 0 && source != nullptr &&
      (::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
       ::bind(fd_, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0)) {
    ::close(fd_);
    throw std::runtime_error("bind failed");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // No destructor runs when a constructor throws, so the descriptor has to be closed here.
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("connect failed");
  }
}

RawClient::~RawClient() { ::close(fd_); }

bool RawClient::send(std::string_view bytes) const {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would otherwise end
    // the test process. A call may take only part of the bytes, hence the loop.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string RawClient::read_until_closed(std::chrono::milliseconds limit, bool& closed) const {
  // One deadline covers the whole read, so a server that trickles bytes cannot extend it.
  const auto deadline = Clock::now() + limit;
  std::string received;
  closed = false;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return received;
    pollfd item{fd_, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, and the check above ends the loop.
    if (::poll(&item, 1, static_cast<int>(left.count())) <= 0) continue;
    std::array<char, 4096> chunk{};
    const ssize_t n = ::recv(fd_, chunk.data(), chunk.size(), 0);
    // Zero is an orderly close and a negative result an error such as a reset; both count as
    // closed.
    if (n <= 0) {
      closed = true;
      return received;
    }
    received.append(chunk.data(), static_cast<std::size_t>(n));
  }
}

std::string RawClient::read_answers(std::size_t count, std::chrono::milliseconds limit) const {
  const auto deadline = Clock::now() + limit;
  std::string received;
  while (answers_in(received) < count) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd item{fd_, POLLIN, 0};
    if (::poll(&item, 1, static_cast<int>(left.count())) <= 0) continue;
    std::array<char, 4096> chunk{};
    const ssize_t n = ::recv(fd_, chunk.data(), chunk.size(), 0);
    // A close ends the wait early, and the caller may get fewer than `count` answers.
    if (n <= 0) break;
    received.append(chunk.data(), static_cast<std::size_t>(n));
  }
  return received;
}

int status_of(std::string_view bytes) {
  // The prefix takes 9 characters and the code 3, so 12 are needed before the digits can be cut
  // out.
  if (bytes.size() < 12 || !bytes.starts_with("HTTP/1.1 ")) return 0;
  return std::stoi(std::string(bytes.substr(9, 3)));
}

}  // namespace curve_probe::exporter
