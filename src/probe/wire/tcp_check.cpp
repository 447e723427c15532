// The TCP check's steps over non-blocking POSIX sockets: connect, send our greeting, read theirs.
#include "probe/wire/tcp_check.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <utility>

namespace curve_probe {

ConnectFailure classify_connect_error(int error_number) noexcept {
  switch (error_number) {
    case ECONNREFUSED:
      return ConnectFailure::Refused;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
      return ConnectFailure::Unreachable;
    case EACCES:
    case EPERM:
      return ConnectFailure::Blocked;
    case ETIMEDOUT:
      return ConnectFailure::TimedOut;
    default:
      return ConnectFailure::Other;
  }
}

std::string_view connect_failure_name(ConnectFailure failure) noexcept {
  switch (failure) {
    case ConnectFailure::Refused:
      return "refused";
    case ConnectFailure::Unreachable:
      return "unreachable";
    case ConnectFailure::Blocked:
      return "blocked";
    case ConnectFailure::TimedOut:
      return "timed_out";
    case ConnectFailure::Other:
      return "other";
  }
  return "other";
}

TcpCheck::TcpCheck(Clock::time_point deadline, TcpCheckOptions options)
    : options_(options), started_(Clock::now()), deadline_(deadline), step_deadline_(deadline) {}

TcpCheck TcpCheck::start(const SocketAddress& address, Clock::time_point deadline,
                         TcpCheckOptions options) {
  TcpCheck check(deadline, options);
  auto socket = FileDescriptor::adopt(
      ::socket(address.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0), "socket");
  if (!socket) {
    check.fail_connect(socket.error().number);
    return check;
  }
  check.socket_ = std::move(socket).value();
  if (::connect(check.socket_.get(), address.get(), address.size()) == 0) {
    check.connected();
  } else if (errno != EINPROGRESS) {
    check.fail_connect(errno);
  }
  return check;
}

std::optional<DescriptorWatch> TcpCheck::watch() const noexcept {
  switch (step_) {
    case Step::Connecting:
    case Step::Sending:
      return DescriptorWatch{fd(), Interest::Write};
    case Step::Reading:
      return DescriptorWatch{fd(), Interest::Read};
    case Step::Done:
      return std::nullopt;
  }
  return std::nullopt;
}

void TcpCheck::advance(Readiness ready) {
  if (!ready.any()) return;
  switch (step_) {
    case Step::Connecting: {
      int error = 0;
      socklen_t size = sizeof error;
      if (::getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      if (error != 0) {
        fail_connect(error);
      } else if (ready.writable) {
        connected();
      }
      // No error and not writable: the attempt is still under way.
      break;
    }
    case Step::Sending:
      send_greeting();
      break;
    case Step::Reading:
      read_available();
      break;
    case Step::Done:
      break;
  }
}

void TcpCheck::expire() {
  switch (step_) {
    case Step::Connecting:
      fail_connect(ETIMEDOUT);
      break;
    case Step::Sending:
    case Step::Reading:
      finish(false);
      break;
    case Step::Done:
      break;
  }
}

void TcpCheck::connected() {
  result_.connect_us = since_start_us();
  if (!options_.read_greeting) {
    finish(false);
    return;
  }
  step_deadline_ = std::min(deadline_, Clock::now() + options_.greeting_wait);
  step_ = Step::Sending;
  // A new connection takes 11 bytes at once; the wait for writing comes only if it does not.
  send_greeting();
}

void TcpCheck::send_greeting() {
  while (sent_ < CLIENT_GREETING_BYTES) {
    const ssize_t n = ::send(socket_.get(), CLIENT_GREETING + sent_, CLIENT_GREETING_BYTES - sent_,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      sent_ += static_cast<std::size_t>(n);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return;
    } else if (errno != EINTR) {
      // The peer has gone already; what it sent before that may still be waiting to be read.
      result_.transfer_error = std::strerror(errno);
      read_available();
      if (!done()) finish(true);
      return;
    }
  }
  step_ = Step::Reading;
  read_available();
}

void TcpCheck::read_available() {
  for (;;) {
    const std::span<std::uint8_t> room = std::span(received_).subspan(received_bytes_);
    const ssize_t n = ::recv(socket_.get(), room.data(), room.size(), MSG_DONTWAIT);
    if (n > 0) {
      received_bytes_ += static_cast<std::size_t>(n);
      const GreetingRead read = read_greeting(std::span(received_).first(received_bytes_));
      if (read.kind != GreetingKind::Incomplete) {
        finish(false);
        return;
      }
      // Incomplete with all GREETING_BYTES cannot be; the room is never empty here.
      continue;
    }
    if (n == 0) {
      finish(true);
      return;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    if (result_.transfer_error.empty()) result_.transfer_error = std::strerror(errno);
    finish(true);
    return;
  }
}

void TcpCheck::fail_connect(int error_number) {
  result_.connect_error =
      ConnectError{classify_connect_error(error_number), error_number, std::strerror(error_number)};
  step_ = Step::Done;
  socket_.reset();
  result_.elapsed_us = since_start_us();
}

void TcpCheck::finish(bool peer_closed) {
  if (options_.read_greeting) {
    result_.greeting = read_greeting(std::span(received_).first(received_bytes_), peer_closed);
  }
  step_ = Step::Done;
  socket_.reset();
  result_.elapsed_us = since_start_us();
}

std::int64_t TcpCheck::since_start_us() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started_).count();
}

}  // namespace curve_probe
