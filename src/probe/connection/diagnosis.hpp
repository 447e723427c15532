// Telling from the monitor's events (and from what the request brought back) why a run came out
// as it did, and when waiting longer can no longer change that.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "probe/connection/socket_monitor.hpp"
#include "probe/engine/reason.hpp"
#include "probe/ledger/answer_size.hpp"
#include "probe/wire/wire_verdict.hpp"

namespace curve_probe {

// When the probe saw each step first reached (TimedEvent), in microseconds since the monitor was
// attached, and the same moments in nanoseconds: the time between two steps seen within one
// microsecond is not 0.
struct StepTimings {
  std::optional<std::int64_t> tcp_connect_us;  // the first CONNECTED
  std::optional<std::int64_t> handshake_us;    // the first HANDSHAKE_SUCCEEDED
  std::optional<std::int64_t> reply_us;        // the reply
  std::optional<std::int64_t> tcp_connect_ns{};
  std::optional<std::int64_t> handshake_ns{};
  std::optional<std::int64_t> reply_ns{};
};

// libzmq's connects that ended unconnected before the kernel would have given up (rejected).
struct TurnedAway {
  int attempts = 0;
  std::int64_t quickest_us = 0;  // how soon the quickest ended, from when it began
  bool operator==(const TurnedAway&) const = default;
};

// Follows libzmq's connection attempts through their events. Each attempt ends in at most one
// failure (refused, unresolved, not_zeromq, a rejected, failed or timed-out handshake, a
// connection lost after the handshake) before libzmq retries or gives up.
class ConnectionDiagnosis {
 public:
  // The fail-fast rule for refused, unresolved and handshake_rejected: the same failure this many
  // times in a row. A ZeroMQ peer without CURVE may close the first few handshakes the way a
  // wrong key does before libzmq reports the mismatch; the handshake_rejected sentence names
  // that cause too.
  static constexpr int REPEATS_TO_SETTLE = 3;
  // How many events are kept for the report; a run that waits without limit on a peer that
  // keeps failing must not grow without limit.
  static constexpr std::size_t KEPT_EVENTS = 10'000;

  // `max_answer_bytes`: the largest frame the socket takes (ProbeSettings::max_answer_bytes),
  // which the report of a frame over it quotes.
  explicit ConnectionDiagnosis(std::int64_t max_answer_bytes = SINGLE_RUN_ANSWER_BYTES)
      : max_answer_bytes_(max_answer_bytes) {}

  // One event, in the order the monitor delivered them.
  void observe(const TimedEvent& timed);
  // A frame of valid UTF-8 came back `t_ns` after the start: the run is ok.
  void reply_received(std::int64_t t_ns);
  // A frame that is not UTF-8 came back.
  void bad_reply_received() noexcept { bad_reply_ = true; }
  // Sending the request failed with `error_text`.
  void send_failed(std::string error_text);

  // True once an attempt has failed in a way that a look at the wire can make certain (a
  // refusal, no route, a peer that hung up before or during the handshake) and none was asked
  // for yet: the caller runs a WireCheck and hands its verdict to wire_checked.
  bool wants_wire_check() const noexcept;
  // How long that look may take: after a connection turned away, long enough for a SYN's first
  // retransmission (CONNECT_ANSWER_WAIT), since the refusal of the first may be held back by the
  // far host's ICMP rate limit; after a failed handshake, a connect and the node's greeting
  // (DEFAULT_GREETING_WAIT).
  std::chrono::milliseconds wire_check_wait() const noexcept;
  // What the wire showed; nothing when it could not tell (no greeting within its wait, a name
  // that did not resolve). A greeting outranks the monitor's guess about the handshake, a
  // connect error its guess about the TCP connection. A connect that timed out does not undo
  // the attempts that libzmq saw turned away: that is rejected, not tcp_timeout.
  void wire_checked(std::optional<WireVerdict> verdict);

  // The reason that further waiting can no longer change: at once for not_curve, not_zeromq and
  // auth_rejected, and for what the wire made certain (not_curve, not_zeromq and
  // handshake_rejected from the node's greeting, unreachable and blocked from the connect); for
  // refused, rejected, unresolved, unreachable and handshake_rejected otherwise once the same
  // failure came REPEATS_TO_SETTLE times in a row; ok after a reply. Never for tcp_timeout,
  // no_handshake and no_reply, which only the waits decide.
  std::optional<Reason> settled() const;

  // The reason for the run as seen so far: the reply, the send failure or a bad reply when there
  // was one; else a handshake that holds means no_reply; else a frame over the bound (bad_reply);
  // else the latest attempt's failure; else what the attempt under way has reached (connected:
  // no_handshake; not even that: tcp_timeout).
  //
  // libzmq drops a connection on a frame over ZMQ_MAXMSGSIZE with a DISCONNECTED alone, reports
  // no error of its own, and does not connect again. Before the handshake, that follows a CURVE
  // greeting only for such a frame (every other failure of a CURVE handshake has its event), so a
  // bare DISCONNECTED with the node's CURVE greeting on the wire is one. After the handshake, a
  // node that hangs up is connected to again at once, so a DISCONNECTED that no retry follows is
  // one.
  Reason reason() const;
  // What the sentence of reason() quotes: the ZAP status, the send error, the detail of the
  // wire's finding; empty where it quotes nothing, and for rejected and a bound gone over, whose
  // facts are turned_away() and over_bound().
  std::string detail_context() const;
  // For rejected: libzmq's attempts turned away, and the quickest of them.
  std::optional<TurnedAway> turned_away() const;
  // For bad_reply from a frame over the bound: that bound.
  std::optional<OverBound> over_bound() const;
  // What the wire showed, where reason() rests on it.
  std::optional<WireFinding> wire_finding() const;

  const std::vector<TimedEvent>& events() const noexcept { return events_; }
  const StepTimings& timings() const noexcept { return timings_; }

 private:
  // Where the attempt under way stands.
  // Dropped: gone after the handshake, with no retry yet; a retry makes it no_reply.
  enum class Stage { Idle, Connecting, Connected, Secured, Dropped, Ended };

  void attempt_failed(Reason failure, std::string context = {});
  // A connect of libzmq's ended unconnected after `took_us`.
  void note_turned_away(std::int64_t took_us) noexcept;
  // The wire's verdict, where it speaks to the latest failure; and where it is also `why`.
  const WireVerdict* applicable_wire() const noexcept;
  const WireVerdict* wire_behind(Reason why) const noexcept;
  // A frame over the bound ended the latest attempt, as far as the events and the wire tell.
  bool frame_too_large() const noexcept;
  // libzmq's attempt was turned away, and the wire's own connect heard nothing before its time
  // ran out: the refusal is what was seen, not a silent path.
  bool refusal_unheard() const noexcept;

  std::int64_t max_answer_bytes_;
  Stage stage_ = Stage::Idle;
  std::int64_t connecting_since_us_ = 0;
  std::optional<Reason> last_failure_;
  std::string failure_context_;
  int repeats_ = 0;
  // libzmq's connects that ended unconnected before the kernel would have given up, and how soon
  // the quickest did.
  int turned_away_ = 0;
  std::int64_t quickest_turned_away_us_ = 0;
  bool replied_ = false;
  bool bad_reply_ = false;
  std::optional<std::string> send_error_;
  bool wire_asked_ = false;
  std::optional<WireVerdict> wire_;
  StepTimings timings_;
  std::vector<TimedEvent> events_;
};

}  // namespace curve_probe
