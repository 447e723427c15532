// The classifier over the monitor's events. The sequences it expects were measured on loopback
// with libzmq 4.3.4; each case below names the one it stands for.
#include "probe/connection/diagnosis.hpp"

#include <zmq.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <string>
#include <utility>

#include "probe/wire/tcp_check.hpp"

namespace curve_probe {
namespace {

// A connect that the kernel gives up on after its SYN retries (about two minutes) ends in CLOSED
// as a refusal does; a refusal comes back within a round trip.
constexpr std::int64_t KERNEL_GAVE_UP_US = 10'000'000;

}  // namespace

void ConnectionDiagnosis::observe(const TimedEvent& timed) {
  if (events_.size() < KEPT_EVENTS) events_.push_back(timed);
  const MonitorEvent& e = timed.event;
  // libzmq went on after the connection it had secured was lost: the node hung up (a frame over
  // the bound would have ended the connecting for good).
  if (stage_ == Stage::Dropped) attempt_failed(Reason::NoReply);
  switch (e.event) {
    case ZMQ_EVENT_CONNECT_DELAYED:
      stage_ = Stage::Connecting;
      connecting_since_us_ = timed.t_us;
      break;
    case ZMQ_EVENT_CONNECTED:
      stage_ = Stage::Connected;
      if (!timings_.tcp_connect_us) {
        timings_.tcp_connect_us = timed.t_us;
        timings_.tcp_connect_ns = timed.t_ns;
      }
      break;
    case ZMQ_EVENT_CLOSED:
      // Nothing listens, or a firewall rejects: the connecting descriptor is closed unconnected.
      if (stage_ == Stage::Connecting) {
        const std::int64_t took_us = timed.t_us - connecting_since_us_;
        if (took_us < KERNEL_GAVE_UP_US) note_turned_away(took_us);
        attempt_failed(took_us >= KERNEL_GAVE_UP_US ? Reason::TcpTimeout : Reason::Refused);
      } else if (stage_ == Stage::Idle) {
        // A descriptor was opened and closed with no connect under way: connect() failed at once,
        // as it does when no route leads to the network (an address that does not resolve opens
        // no descriptor at all).
        note_turned_away(0);
        attempt_failed(Reason::Unreachable);
      }
      break;
    case ZMQ_EVENT_CONNECT_RETRIED:
      // A retry with no connect started since the last one: the address did not resolve.
      if (stage_ == Stage::Idle) attempt_failed(Reason::Unresolved);
      stage_ = Stage::Idle;
      break;
    case ZMQ_EVENT_HANDSHAKE_SUCCEEDED:
      stage_ = Stage::Secured;
      if (!timings_.handshake_us) {
        timings_.handshake_us = timed.t_us;
        timings_.handshake_ns = timed.t_ns;
      }
      break;
    case ZMQ_EVENT_HANDSHAKE_FAILED_NO_DETAIL:
      // EAGAIN: ZMQ_HANDSHAKE_IVL ran out on a peer that never spoke. Anything else (EPIPE,
      // ECONNRESET): the peer hung up mid-handshake, as a CURVE node does on a client that names
      // another key, and as a peer does that accepts and closes.
      attempt_failed(e.value == EAGAIN ? Reason::NoHandshake : Reason::HandshakeRejected);
      break;
    case ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL:
      attempt_failed(e.value == ZMQ_PROTOCOL_ERROR_ZMTP_MECHANISM_MISMATCH
                         ? Reason::NotCurve
                         : Reason::HandshakeRejected);
      break;
    case ZMQ_EVENT_HANDSHAKE_FAILED_AUTH:
      attempt_failed(Reason::AuthRejected, std::to_string(e.value));
      break;
    case ZMQ_EVENT_DISCONNECTED:
      // Gone before any handshake event: the greeting was not ZeroMQ, or, after a CURVE greeting,
      // a frame over the bound came (libzmq reports no event of its own for either, and does not
      // retry). After the handshake: the node dropped the client, or a frame over the bound came;
      // whether libzmq connects again tells them apart.
      if (stage_ == Stage::Connected) attempt_failed(Reason::NotZeromq);
      if (stage_ == Stage::Secured) stage_ = Stage::Dropped;
      break;
    default:
      break;
  }
}

void ConnectionDiagnosis::attempt_failed(Reason failure, std::string context) {
  repeats_ = last_failure_ == failure ? repeats_ + 1 : 1;
  last_failure_ = failure;
  failure_context_ = std::move(context);
  stage_ = Stage::Ended;
}

void ConnectionDiagnosis::note_turned_away(std::int64_t took_us) noexcept {
  if (turned_away_ == 0 || took_us < quickest_turned_away_us_) quickest_turned_away_us_ = took_us;
  ++turned_away_;
}

void ConnectionDiagnosis::reply_received(std::int64_t t_ns) {
  replied_ = true;
  if (timings_.reply_us) return;
  constexpr std::int64_t NS_PER_US = 1000;
  timings_.reply_us = t_ns / NS_PER_US;
  timings_.reply_ns = t_ns;
}

void ConnectionDiagnosis::send_failed(std::string error_text) {
  send_error_ = std::move(error_text);
}

bool ConnectionDiagnosis::wants_wire_check() const noexcept {
  if (wire_asked_ || replied_ || !last_failure_) return false;
  switch (*last_failure_) {
    case Reason::Refused:
    case Reason::Unreachable:
    case Reason::NotZeromq:
    case Reason::NotCurve:
    case Reason::HandshakeRejected:
      return true;
    default:
      return false;
  }
}

std::chrono::milliseconds ConnectionDiagnosis::wire_check_wait() const noexcept {
  const bool connect_failed =
      last_failure_ == Reason::Refused || last_failure_ == Reason::Unreachable;
  return connect_failed ? CONNECT_ANSWER_WAIT : DEFAULT_GREETING_WAIT;
}

void ConnectionDiagnosis::wire_checked(std::optional<WireVerdict> verdict) {
  wire_asked_ = true;
  wire_ = std::move(verdict);
}

const WireVerdict* ConnectionDiagnosis::applicable_wire() const noexcept {
  if (!wire_ || !last_failure_) return nullptr;
  const auto one_of = [](Reason reason, std::initializer_list<Reason> reasons) {
    return std::find(reasons.begin(), reasons.end(), reason) != reasons.end();
  };
  // What the node said of itself speaks to a failed handshake; what connect() said, to a failed
  // connection. Neither overrides the other kind.
  const bool greeting_verdict =
      one_of(wire_->reason, {Reason::NotZeromq, Reason::NotCurve, Reason::HandshakeRejected});
  const bool handshake_failure =
      one_of(*last_failure_, {Reason::NotZeromq, Reason::NotCurve, Reason::HandshakeRejected});
  const bool connect_failure = one_of(*last_failure_, {Reason::Refused, Reason::Unreachable});
  if (greeting_verdict ? handshake_failure : connect_failure) return &*wire_;
  return nullptr;
}

bool ConnectionDiagnosis::frame_too_large() const noexcept {
  if (stage_ == Stage::Dropped) return true;
  return last_failure_ == Reason::NotZeromq && wire_ && wire_->reason == Reason::HandshakeRejected;
}

bool ConnectionDiagnosis::refusal_unheard() const noexcept {
  const WireVerdict* wire = applicable_wire();
  return wire != nullptr && wire->reason == Reason::TcpTimeout;
}

std::optional<Reason> ConnectionDiagnosis::settled() const {
  if (replied_) return Reason::Ok;
  // Before the handshake the node's greeting made it certain; after it, a retry may yet come.
  if (stage_ != Stage::Dropped && frame_too_large()) return Reason::BadReply;
  if (!last_failure_) return std::nullopt;
  if (const WireVerdict* wire = applicable_wire()) {
    // A refusal may be a node restarting, so it still takes a few in a row, as does one whose
    // error the wire did not hear again; the rest is certain.
    if (wire->reason != Reason::Refused && wire->reason != Reason::TcpTimeout) return wire->reason;
    if (repeats_ < REPEATS_TO_SETTLE) return std::nullopt;
    return refusal_unheard() ? Reason::Rejected : wire->reason;
  }
  switch (*last_failure_) {
    case Reason::NotCurve:
    case Reason::NotZeromq:
    case Reason::AuthRejected:
      return last_failure_;
    case Reason::Refused:
    case Reason::Unresolved:
    case Reason::Unreachable:
    case Reason::HandshakeRejected:
      if (repeats_ >= REPEATS_TO_SETTLE) return last_failure_;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

Reason ConnectionDiagnosis::reason() const {
  if (replied_) return Reason::Ok;
  if (send_error_) return Reason::SendFailed;
  if (bad_reply_) return Reason::BadReply;
  if (stage_ == Stage::Secured) return Reason::NoReply;
  if (frame_too_large()) return Reason::BadReply;
  if (refusal_unheard()) return Reason::Rejected;
  if (const WireVerdict* wire = applicable_wire()) return wire->reason;
  if (last_failure_) return *last_failure_;
  return stage_ == Stage::Connected ? Reason::NoHandshake : Reason::TcpTimeout;
}

const WireVerdict* ConnectionDiagnosis::wire_behind(Reason why) const noexcept {
  const WireVerdict* wire = applicable_wire();
  return wire != nullptr && wire->reason == why ? wire : nullptr;
}

std::string ConnectionDiagnosis::detail_context() const {
  const Reason why = reason();
  if (why == Reason::SendFailed) return *send_error_;
  if (why == Reason::BadReply) return {};
  if (const WireVerdict* wire = wire_behind(why)) return wire->detail;
  if (last_failure_ == why) return failure_context_;
  return {};
}

std::optional<TurnedAway> ConnectionDiagnosis::turned_away() const {
  if (reason() != Reason::Rejected) return std::nullopt;
  return TurnedAway{turned_away_, quickest_turned_away_us_};
}

std::optional<OverBound> ConnectionDiagnosis::over_bound() const {
  if (reason() != Reason::BadReply || bad_reply_) return std::nullopt;
  return OverBound{AnswerBound::Frame, max_answer_bytes_};
}

std::optional<WireFinding> ConnectionDiagnosis::wire_finding() const {
  if (const WireVerdict* wire = wire_behind(reason())) return wire->finding;
  return std::nullopt;
}

}  // namespace curve_probe
