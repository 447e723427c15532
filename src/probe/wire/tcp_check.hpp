// A look at one TCP address from the wire, never blocking: does it take a connection (and if
// not, the system's exact error), and what does the peer send after a client's ZMTP greeting.
// Driven by the caller's wait on its descriptor, as the engine drives its sockets.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "posix/tcp_stream.hpp"
#include "probe/address/socket_address.hpp"
#include "probe/engine/descriptor_watch.hpp"
#include "probe/wire/greeting.hpp"

namespace curve_probe {

// What a failed connect means.
enum class ConnectFailure {
  Refused,      // ECONNREFUSED
  Unreachable,  // ENETUNREACH, EHOSTUNREACH, ENETDOWN
  Blocked,      // EACCES, EPERM: this machine's own firewall
  TimedOut,     // no answer before the deadline (or the kernel's own ETIMEDOUT)
  Other,        // any other error, socket() failing included
};

ConnectFailure classify_connect_error(int error_number) noexcept;
// "refused", "unreachable", "blocked", "timed_out", "other".
std::string_view connect_failure_name(ConnectFailure failure) noexcept;

struct ConnectError {
  ConnectFailure failure = ConnectFailure::Other;
  int error_number = 0;  // the errno; ETIMEDOUT where the deadline ended the connect
  std::string text;      // strerror(error_number), e.g. "Connection refused"
};

// What a check found, complete once the check is done.
struct TcpCheckResult {
  // Set when no connection was made; everything below then stays as it is.
  std::optional<ConnectError> connect_error;
  std::int64_t connect_us = 0;  // from the start to the connection (when one was made)
  // With read_greeting: what came back. Incomplete means the wait ended before the bytes
  // decided anything (a silent or slow peer); every other kind is final.
  GreetingRead greeting;
  // With read_greeting: the error of a send or receive that failed (the peer reset the
  // connection: "Connection reset by peer"); the greeting was read as far as it came, as closed.
  std::string transfer_error;
  std::int64_t elapsed_us = 0;  // from the start to the result

  bool connected() const noexcept { return !connect_error.has_value(); }
};

// What a greeting reader waits for after the connection is made, unless the probe's own
// deadline comes first. libzmq servers on loopback answer within a millisecond; the rest is for
// distant and loaded nodes.
inline constexpr std::chrono::milliseconds DEFAULT_GREETING_WAIT{1000};

// What a check of an address that turned a connection away waits for its own connect's answer.
// A host limits the ICMP errors it sends (Linux: one a second to each destination after a burst
// of six), so the first SYN may go unanswered; the kernel sends it again after its initial
// retransmission time-out of 1 s, and the rest is for that answer's round trip.
inline constexpr std::chrono::milliseconds CONNECT_ANSWER_WAIT{1500};

struct TcpCheckOptions {
  // Send CLIENT_GREETING once connected and read the peer's greeting; otherwise the check ends
  // as soon as the connection is made.
  bool read_greeting = true;
  // The read ends this long after the connection was made, or at the deadline, what comes first.
  std::chrono::milliseconds greeting_wait = DEFAULT_GREETING_WAIT;
};

// One check of one address. Move-only. Single-threaded: no call blocks; the caller waits on what
// watch() names, calls advance() with what the wait reported and expire() once deadline() has
// passed, until done(). The descriptor changes only from one descriptor to none (at the end), the
// interest at any call.
class TcpCheck {
 public:
  using Clock = std::chrono::steady_clock;

  // Opens a non-blocking socket and starts connecting to `address`; nothing on the wire is
  // awaited. Where the connect fails at once (no route: ENETUNREACH) the check is done
  // already. `deadline`: the latest moment of the whole check, connect and read.
  static TcpCheck start(const SocketAddress& address, Clock::time_point deadline,
                        TcpCheckOptions options = {});

  // The descriptor to wait on; -1 once done.
  int fd() const noexcept { return socket_.fd(); }
  // fd() for writing while connecting and sending, for reading while reading; nothing once done.
  std::optional<DescriptorWatch> watch() const noexcept;
  // When the step under way ends: the deadline while connecting; the connection time plus
  // greeting_wait, or the deadline where sooner, while sending and reading.
  Clock::time_point deadline() const noexcept { return step_deadline_; }

  // Takes what the wait reported for fd() and goes on as far as it can without waiting. Nothing
  // happens once done, or when nothing was reported.
  void advance(Readiness ready);
  // Ends the check at its deadline: a connect under way ends as TimedOut, a read as it stands
  // (Incomplete unless the bytes had decided). Nothing happens once done.
  void expire();

  bool done() const noexcept { return step_ == Step::Done; }
  const TcpCheckResult& result() const noexcept { return result_; }

 private:
  enum class Step { Connecting, Sending, Reading, Done };

  TcpCheck(Clock::time_point deadline, TcpCheckOptions options);
  void connected();
  void send_greeting();
  void read_available();
  void fail_connect(int error_number);
  void finish(bool peer_closed);
  std::int64_t since_start_us() const;

  TcpStream socket_;
  Step step_ = Step::Connecting;
  TcpCheckOptions options_;
  Clock::time_point started_;
  Clock::time_point deadline_;
  Clock::time_point step_deadline_;
  std::size_t sent_ = 0;
  std::array<std::uint8_t, GREETING_BYTES> received_{};
  std::size_t received_bytes_ = 0;
  TcpCheckResult result_;
};

static_assert(!std::is_copy_constructible_v<TcpCheck> &&
              std::is_nothrow_move_constructible_v<TcpCheck>);

}  // namespace curve_probe
