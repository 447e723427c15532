// Buffered, deadline-bound socket I/O for one request.
#include "exporter/connection_stream.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace curve_probe::exporter {
namespace {

// Serves one request over a non-blocking socket: reads drain the bytes handed to the constructor
// before touching the socket, and both directions try the system call first and poll only when it
// would block. Reads share a fixed deadline and a byte budget, while the write deadline starts
// with the first write. Bytes the socket accepts are also copied, up to a limit, so that the
// answer's head can be searched for its closing header afterwards. Addresses are formatted
// numerically, without name lookups, and the outputs stay untouched on failure.
void address_of(const sockaddr_storage& address, socklen_t length, std::string& ip, int& port) {
  char host[NI_MAXHOST];
  char service[NI_MAXSERV];
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, service,
                  sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    ip = host;
    port = std::atoi(service);
  }
}

// An answer's head is at most this long, as far as it is looked at.
constexpr std::size_t LONGEST_ANSWER_HEAD = 16 * std::size_t{1024};
constexpr std::string_view HEAD_END = "\r\n\r\n";

}  // namespace

ConnectionStream::ConnectionStream(int fd, std::string received, Clock::time_point read_deadline,
                                   std::size_t read_budget, std::chrono::milliseconds write_timeout)
    : fd_(fd),
      received_(std::move(received)),
      read_deadline_(read_deadline),
      read_budget_(read_budget),
      write_timeout_(write_timeout) {}

bool ConnectionStream::wait(short events, Clock::time_point deadline) const {
  while (true) {
    // Rounding up keeps the last fraction usable: 0.4 ms left polls for 1 ms instead of counting
    // as expired.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{fd_, events, 0};
    // The cap keeps the timeout within an int; when a capped poll ends empty, the loop recomputes
    // what is left.
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long>(left, 60'000)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

ConnectionStream::Clock::time_point ConnectionStream::write_deadline() {
  // Set once and shared by later writes: with a 5 s timeout, a write 4 s after the first has 1 s
  // left.
  if (!write_deadline_) write_deadline_ = Clock::now() + write_timeout_;
  return *write_deadline_;
}

bool ConnectionStream::is_readable() const {
  return offset_ < received_.size() || wait(POLLIN, read_deadline_);
}

bool ConnectionStream::is_writable() const {
  // Asking does not start the write clock.
  return wait(POLLOUT, write_deadline_.value_or(Clock::now() + write_timeout_));
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
  if (offset_ < received_.size()) {
    const std::size_t n = std::min(size, received_.size() - offset_);
    std::memcpy(ptr, received_.data() + offset_, n);
    offset_ += n;
    return static_cast<ssize_t>(n);
  }
  // Buffered bytes above are not charged to the budget; only socket bytes are.
  if (read_budget_ == 0) return -1;
  while (true) {
    const ssize_t n = ::recv(fd_, ptr, std::min(size, read_budget_), 0);
    if (n >= 0) {
      read_budget_ -= static_cast<std::size_t>(n);
      return n;
    }
    if (errno == EINTR) continue;
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait(POLLIN, read_deadline_)) return -1;
  }
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
  if (dropped_) return -1;
  const Clock::time_point deadline = write_deadline();
  while (true) {
    // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE, which by default ends
    // the process.
    const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    if (n >= 0) {
      // Only the accepted bytes are kept, since the caller sends the rest again.
      keep_answer_head(std::string_view(ptr, static_cast<std::size_t>(n)));
      return n;
    }
    if (errno == EINTR) continue;
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait(POLLOUT, deadline)) return -1;
  }
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    address_of(address, length, ip, port);
  }
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    address_of(address, length, ip, port);
  }
}

void ConnectionStream::keep_answer_head(std::string_view written) {
  if (answer_head_.size() >= LONGEST_ANSWER_HEAD ||
      answer_head_.find(HEAD_END) != std::string::npos) {
    return;
  }
  // The check above keeps this subtraction from wrapping; with 16000 bytes stored, at most 384
  // more are taken.
  answer_head_.append(written.substr(0, LONGEST_ANSWER_HEAD - answer_head_.size()));
}

bool ConnectionStream::answer_says_close() const {
  const std::size_t end = answer_head_.find(HEAD_END);
  // Two extra bytes keep the line break of the last header, so a match there works, while the body
  // stays out.
  const std::string_view head =
      std::string_view(answer_head_).substr(0, end == std::string::npos ? end : end + 2);
  return head.find("\r\nConnection: close\r\n") != std::string_view::npos;
}

std::string ConnectionStream::take_unread() {
  received_.erase(0, offset_);
  offset_ = 0;
  return std::move(received_);
}

}  // namespace curve_probe::exporter
