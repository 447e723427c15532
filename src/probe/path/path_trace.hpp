// One trace of the path to one node, never blocking: a SYN to the node's address and port for
// each hop limit from 1 up, each on a socket of its own, sent when the caller's pacing allows;
// each hop's answer (a router's ICMP error, the node's SYN-ACK or reset) read as it comes.
// Driven by the caller's wait, as the engine drives its probes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "posix/epoll.hpp"
#include "posix/trace_socket.hpp"
#include "probe/address/async_resolver.hpp"
#include "probe/address/socket_address.hpp"
#include "probe/path/traced_path.hpp"

namespace curve_probe {

// The most hop limits a trace tries (IP_TTL's own bound).
inline constexpr int MAX_TRACE_HOPS = 255;
// How long a trace waits for answers after its last SYN: past the kernel's first retransmission
// of a SYN that went unanswered (after 1 s), which gives a router that rate-limits its ICMP
// errors a second chance, and that answer's round trip.
inline constexpr std::chrono::milliseconds TRACE_ANSWER_WAIT{2000};

struct TraceSettings {
  int hops = 30;  // hop limits 1 to `hops`, at most MAX_TRACE_HOPS
  std::chrono::milliseconds answer_wait = TRACE_ANSWER_WAIT;
};

class PathTrace {
 public:
  using Clock = std::chrono::steady_clock;

  // Keys a trace uses in the caller's epoll set, from its `key_base` on.
  static constexpr std::uint64_t KEYS_PER_TRACE = 512;

  enum class Phase {
    Resolving,  // looking the node's host name up (its first IPv4 address, as the probe took it)
    Sending,    // SYNs still to send
    Waiting,    // every SYN out, waiting for their answers
    Done,       // every socket closed; path() is whole
  };

  // Starts a trace of `host` (an IP literal, or a host name to look up) and `port`, ending at
  // `deadline` at the latest. Its sockets (and look-up) are watched in `events` under keys from
  // `key_base` to key_base + KEYS_PER_TRACE - 1; `events` must outlive the trace.
  static PathTrace start(std::string_view host, std::uint16_t port, TraceSettings settings,
                         Clock::time_point deadline, Epoll& events, std::uint64_t key_base);

  Phase phase() const noexcept { return phase_; }
  bool done() const noexcept { return phase_ == Phase::Done; }
  // Sending, with a SYN ready to go.
  bool wants_to_send() const noexcept { return phase_ == Phase::Sending; }
  // Sends the next hop limit's SYN (the caller's pacing decides when).
  void send_next(Clock::time_point now);
  // The watched descriptor of `key` (a key of this trace's) reported `events` (EPOLLOUT, EPOLLERR,
  // EPOLLIN): takes the answer it holds.
  void on_ready(std::uint64_t key, std::uint32_t events, Clock::time_point now);
  // When the trace next needs on_deadline() without anything arriving.
  Clock::time_point next_deadline() const noexcept;
  // next_deadline() has come: the wait for answers ends (or the look-up's).
  void on_deadline(Clock::time_point now);
  // Ends the trace now, as it stands, cut short.
  void cut_short();

  // What the trace found; whole once done().
  const TracedPath& path() const noexcept { return path_; }

 private:
  static constexpr std::uint64_t RESOLVER_KEY = 256;

  struct Hop {
    TraceSocket socket;  // none once its answer came, or once the trace ended
    Clock::time_point sent_at;
    bool open = false;
  };

  PathTrace(TraceSettings settings, Clock::time_point deadline, Epoll& events,
            std::uint64_t key_base);
  void begin_sending(const SocketAddress& address);
  void take_lookup();
  void answer(std::size_t index, TraceHop hop, Clock::time_point now);
  void settle_hop(std::size_t index);
  // No more SYNs: `failure` is the failed call's error text, of the look-up with `looking_up`.
  void stop_sending(std::string failure, bool looking_up = false);
  void finish_if_settled();
  void finish(bool cut);

  TraceSettings settings_;
  Clock::time_point deadline_;
  Epoll* events_;
  std::uint64_t key_base_;
  Phase phase_ = Phase::Sending;
  std::optional<AsyncResolver> lookup_;
  std::optional<SocketAddress> address_;
  std::vector<Hop> sockets_;        // one per SYN sent, in hop order
  std::optional<std::size_t> end_;  // the lowest hop whose answer ends the path
  Clock::time_point last_sent_{};
  TracedPath path_;
};

}  // namespace curve_probe
