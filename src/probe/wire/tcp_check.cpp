// The TCP check's steps over a non-blocking TCP stream: connect, send our greeting, read theirs.
#include "probe/wire/tcp_check.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <utility>

namespace curve_probe {

// Sorts the errno of a failed connect into the kinds a report tells apart; fail_connect keeps the
// number and its text beside the kind, so Other loses nothing.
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

// A failure to open or connect is not returned as an error: it is recorded in the result and the
// check comes back already Done. A connect that completes at once goes straight on to the
// greeting, so the check may also be finished on return.
TcpCheck TcpCheck::start(const SocketAddress& address, Clock::time_point deadline,
                         TcpCheckOptions options) {
  TcpCheck check(deadline, options);
  auto socket = TcpStream::open(address.family());
  if (!socket) {
    check.fail_connect(socket.error().number);
    return check;
  }
  check.socket_ = std::move(socket).value();
  const auto begun = check.socket_.connect(address.get(), address.size());
  if (!begun) {
    check.fail_connect(begun.error().number);
  } else if (begun.value() == ConnectStart::Connected) {
    check.connected();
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
      // A failed connect can make the descriptor writable too, so the pending error is looked at
      // before the readiness is believed.
      const int error = socket_.take_error();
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

// Time running out while connecting is a failure, reported through the same path as the system's
// own ETIMEDOUT. After that the connection stands, and the bytes read so far are judged as from a
// peer that is still open.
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
  // The greeting has its own wait, counted from the connection but capped by the overall deadline:
  // with 2 s left and a wait of 5 s, the step ends after 2 s.
  step_deadline_ = std::min(deadline_, Clock::now() + options_.greeting_wait);
  step_ = Step::Sending;
  // A new connection takes 11 bytes at once; the wait for writing comes only if it does not.
  send_greeting();
}

void TcpCheck::send_greeting() {
  while (sent_ < CLIENT_GREETING_BYTES) {
    // Continues where the last partial send stopped: after 4 of the 11 bytes, the next call offers
    // the remaining 7.
    const auto sent = socket_.send_some(std::span(CLIENT_GREETING).subspan(sent_));
    if (!sent) {
      // The peer has gone already; what it sent before that may still be waiting to be read.
      result_.transfer_error = std::strerror(sent.error().number);
      // The send error is stored first, because read_available keeps a text that is already there.
      // If reading brings no verdict either, the check is ended below as closed.
      read_available();
      if (!done()) finish(true);
      return;
    }
    if (!sent.value()) return;  // no room now: the wait for writing comes
    sent_ += *sent.value();
  }
  // Set before reading, since read_available may finish the check; setting it afterwards would
  // overwrite Done.
  step_ = Step::Reading;
  read_available();
}

// Reads until there is a verdict, nothing more to take, a close or an error. Only the second
// leaves the check open, for the next advance() or expire().
void TcpCheck::read_available() {
  for (;;) {
    const auto got = socket_.receive_some(std::span(received_).subspan(received_bytes_));
    if (!got) {
      if (result_.transfer_error.empty())
        result_.transfer_error = std::strerror(got.error().number);
      finish(true);
      return;
    }
    if (!got.value()) return;  // nothing more now
    const std::size_t n = *got.value();
    if (n > 0) {
      received_bytes_ += n;
      // read_greeting keeps no state, so it gets the whole buffer from the first byte each time. A
      // ZMTP 3 greeting arriving as 10 and then 54 bytes is Incomplete, then Zmtp3.
      const GreetingRead read = read_greeting(std::span(received_).first(received_bytes_));
      if (read.kind != GreetingKind::Incomplete) {
        finish(false);
        return;
      }
      // Incomplete with all GREETING_BYTES cannot be; the room is never empty here.
      continue;
    }
    // A read of zero bytes is the end of the stream. It turns an Incomplete read into a final one:
    // no bytes become NotZmtp, a bare signature Truncated.
    finish(true);  // the peer closed its side
    return;
  }
}

void TcpCheck::fail_connect(int error_number) {
  result_.connect_error =
      ConnectError{classify_connect_error(error_number), error_number, std::strerror(error_number)};
  step_ = Step::Done;
  socket_.close();
  result_.elapsed_us = since_start_us();
}

// Judges the buffer once more, now with `peer_closed`, which can change the verdict reached while
// reading. When no greeting was asked for, result_.greeting is left untouched.
void TcpCheck::finish(bool peer_closed) {
  if (options_.read_greeting) {
    result_.greeting = read_greeting(std::span(received_).first(received_bytes_), peer_closed);
  }
  step_ = Step::Done;
  socket_.close();
  result_.elapsed_us = since_start_us();
}

std::int64_t TcpCheck::since_start_us() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started_).count();
}

}  // namespace curve_probe
