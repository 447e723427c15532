// The classifier over monitor events, fed with the sequences libzmq 4.3.4 gives on loopback.
#include "probe/connection/diagnosis.hpp"

#include <gtest/gtest.h>
#include <zmq.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "probe/wire/tcp_check.hpp"

namespace curve_probe {
namespace {

// The value beside an event in the tables below depends on the event: a descriptor for CONNECTED,
// CLOSED and DISCONNECTED, the retry interval in milliseconds for RETRIED, an errno for NO_DETAIL,
// a ZMTP error code for PROTOCOL and the ZAP status for AUTH.
constexpr std::uint16_t DELAYED = ZMQ_EVENT_CONNECT_DELAYED;
constexpr std::uint16_t CONNECTED = ZMQ_EVENT_CONNECTED;
constexpr std::uint16_t RETRIED = ZMQ_EVENT_CONNECT_RETRIED;
constexpr std::uint16_t CLOSED = ZMQ_EVENT_CLOSED;
constexpr std::uint16_t DISCONNECTED = ZMQ_EVENT_DISCONNECTED;
constexpr std::uint16_t SUCCEEDED = ZMQ_EVENT_HANDSHAKE_SUCCEEDED;
constexpr std::uint16_t NO_DETAIL = ZMQ_EVENT_HANDSHAKE_FAILED_NO_DETAIL;
constexpr std::uint16_t PROTOCOL = ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL;
constexpr std::uint16_t AUTH = ZMQ_EVENT_HANDSHAKE_FAILED_AUTH;

// One monitor event, timed relative to the one before it, so that sequences can be repeated and
// joined without their times running backwards.
struct Step {
  std::uint16_t event;
  std::uint32_t value = 0;
  std::int64_t after_us = 100;  // since the step before
};
using Steps = std::vector<Step>;

Steps repeat(const Steps& attempt, int times) {
  Steps steps;
  for (int i = 0; i < times; ++i) steps.insert(steps.end(), attempt.begin(), attempt.end());
  return steps;
}

// The left side is taken by value and extended, so the shared sequences below are never changed by
// a case that builds on them.
Steps operator+(Steps a, const Steps& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Runs a sequence through a fresh diagnosis with the default bound, turning the gaps between steps
// into running times: REFUSED arrives at 100, 200 and 300 microseconds.
ConnectionDiagnosis fed(const Steps& steps) {
  ConnectionDiagnosis diagnosis;
  std::int64_t t_us = 0;
  for (const Step& step : steps)
    diagnosis.observe({t_us += step.after_us, {step.event, step.value}});
  return diagnosis;
}

// An attempt that closes without ever having been CONNECTED, a moment after it began. The short
// gap counts: the same events with a very long one are a timeout.
const Steps REFUSED = {{DELAYED, EINPROGRESS}, {CLOSED, 12}, {RETRIED, 125}};
// The connection stands, then the handshake fails without detail. No event names the key, so this
// can only be told from other failures by its shape and its errno.
const Steps WRONG_KEY = {{DELAYED, EINPROGRESS},
                         {CONNECTED, 30},
                         {NO_DETAIL, EPIPE},
                         {DISCONNECTED, 30},
                         {RETRIED, 141}};
// Nearly the same shape as a wrong key, with another errno and no retry; both are classified as a
// rejected handshake.
const Steps CLOSING_PEER = {
    {DELAYED, EINPROGRESS}, {CONNECTED, 24}, {NO_DETAIL, ECONNRESET}, {DISCONNECTED, 24}};
// The mechanism mismatch is the one protocol error in these tables that means a node without
// CURVE; the cryptographic one counts as a rejected handshake.
const Steps MISMATCH = {{DELAYED, EINPROGRESS},
                        {CONNECTED, 21},
                        {PROTOCOL, ZMQ_PROTOCOL_ERROR_ZMTP_MECHANISM_MISMATCH},
                        {DISCONNECTED, 21}};
// EAGAIN is what sets this apart from WRONG_KEY, which has the same order of events: here the
// handshake interval ran out in silence, so nobody rejected anything.
const Steps SILENT_TIMEOUT = {
    {DELAYED, EINPROGRESS}, {CONNECTED, 24}, {NO_DETAIL, EAGAIN}, {DISCONNECTED, 24}, {RETRIED}};

TEST(Diagnosis, ClassifiesTheMeasuredSequences) {
  struct Case {
    const char* name;
    Steps steps;
    Reason reason;
    std::optional<Reason> settled;
  };
  // `reason` is the best answer so far, and an empty `settled` means that waiting on could still
  // change it. Refused and unresolved settle on the third failure in a row, a rejected handshake
  // after REPEATS_TO_SETTLE, and a mismatch, a ZAP refusal or a peer that is not ZeroMQ at once. A
  // run is broken by any other failure: two refusals, one unresolved and two refusals make four
  // refusals but never three in a row. A settled reason can also be lost again, as when one wrong
  // key follows five refusals.
  const Case cases[] = {
      {"nothing seen yet", {}, Reason::TcpTimeout, std::nullopt},
      {"dropped SYN", {{DELAYED, EINPROGRESS}}, Reason::TcpTimeout, std::nullopt},
      {"silent TCP peer",
       {{DELAYED, EINPROGRESS}, {CONNECTED, 24}},
       Reason::NoHandshake,
       std::nullopt},
      {"silent TCP peer past the handshake interval", SILENT_TIMEOUT + Steps{{DELAYED}},
       Reason::NoHandshake, std::nullopt},
      {"silent node",
       {{DELAYED, EINPROGRESS}, {CONNECTED, 21}, {SUCCEEDED}},
       Reason::NoReply,
       std::nullopt},
      {"node that drops the client after the handshake",
       {{DELAYED}, {CONNECTED}, {SUCCEEDED}, {DISCONNECTED}, {RETRIED}, {DELAYED}},
       Reason::NoReply,
       std::nullopt},
      {"refused twice", repeat(REFUSED, 2), Reason::Refused, std::nullopt},
      {"refused three times", repeat(REFUSED, 3), Reason::Refused, Reason::Refused},
      {"refused three times, a fourth attempt under way", repeat(REFUSED, 3) + Steps{{DELAYED}},
       Reason::Refused, Reason::Refused},
      {"unresolved twice", repeat({{RETRIED, 125}}, 2), Reason::Unresolved, std::nullopt},
      {"unresolved three times", repeat({{RETRIED, 125}}, 3), Reason::Unresolved,
       Reason::Unresolved},
      {"wrong key", repeat(WRONG_KEY, ConnectionDiagnosis::REPEATS_TO_SETTLE - 1),
       Reason::HandshakeRejected, std::nullopt},
      {"wrong key, settled", repeat(WRONG_KEY, ConnectionDiagnosis::REPEATS_TO_SETTLE),
       Reason::HandshakeRejected, Reason::HandshakeRejected},
      {"wrong key, next attempt mid-handshake", WRONG_KEY + Steps{{DELAYED}, {CONNECTED}},
       Reason::HandshakeRejected, std::nullopt},
      {"peer that accepts and closes", CLOSING_PEER, Reason::HandshakeRejected, std::nullopt},
      {"other protocol error",
       {{DELAYED}, {CONNECTED}, {PROTOCOL, ZMQ_PROTOCOL_ERROR_ZMTP_CRYPTOGRAPHIC}},
       Reason::HandshakeRejected,
       std::nullopt},
      {"node without CURVE", MISMATCH, Reason::NotCurve, Reason::NotCurve},
      {"node without CURVE after rejections that look like a wrong key",
       repeat(WRONG_KEY, 7) + MISMATCH, Reason::NotCurve, Reason::NotCurve},
      {"not ZeroMQ",
       {{DELAYED}, {CONNECTED, 24}, {DISCONNECTED, 24}},
       Reason::NotZeromq,
       Reason::NotZeromq},
      {"ZAP refusal",
       {{DELAYED}, {CONNECTED}, {AUTH, 400}, {DISCONNECTED}},
       Reason::AuthRejected,
       Reason::AuthRejected},
      {"a different failure starts the count again",
       repeat(REFUSED, 2) + Steps{{RETRIED}} + repeat(REFUSED, 2), Reason::Refused, std::nullopt},
      {"the latest failure counts", repeat(REFUSED, 5) + WRONG_KEY, Reason::HandshakeRejected,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ConnectionDiagnosis diagnosis = fed(c.steps);
    EXPECT_EQ(reason_code(diagnosis.reason()), reason_code(c.reason));
    // Presence is compared first, and the values are only read where both sides have one.
    EXPECT_EQ(diagnosis.settled().has_value(), c.settled.has_value());
    if (c.settled && diagnosis.settled()) {
      EXPECT_EQ(reason_code(*diagnosis.settled()), reason_code(*c.settled));
    }
    // This holds only while a case stays within KEPT_EVENTS; the one with seven rejections and a
    // mismatch already feeds 39 steps.
    EXPECT_EQ(diagnosis.events().size(), c.steps.size());
  }
}

TEST(Diagnosis, RepliesAndSendFailuresOutrankTheEvents) {
  // The events alone would give NoReply here, so it is the call below that turns the reason into
  // BadReply.
  ConnectionDiagnosis bad = fed({{DELAYED}, {CONNECTED}, {SUCCEEDED}});
  bad.bad_reply_received();
  EXPECT_EQ(bad.reason(), Reason::BadReply);
  EXPECT_FALSE(bad.settled()) << "a later frame may still be a reply";
  // A good reply outranks the bad one before it, and it is final: the diagnosis goes from
  // unsettled to settled with Ok.
  bad.reply_received(900);
  EXPECT_EQ(bad.reason(), Reason::Ok);
  EXPECT_EQ(bad.settled(), Reason::Ok);

  // The refusal already seen gives way to the send failure, and the error text comes back
  // unchanged as the context.
  ConnectionDiagnosis unsent = fed(REFUSED);
  unsent.send_failed("Interrupted system call");
  EXPECT_EQ(unsent.reason(), Reason::SendFailed);
  EXPECT_EQ(unsent.detail_context(), "Interrupted system call");
}

// libzmq with ZMQ_MAXMSGSIZE below the size a frame declares: a DISCONNECTED alone, and no retry.
TEST(Diagnosis, AFrameOverTheBoundIsABadReplyThatNamesTheBound) {
  const WireVerdict curve_greeting{Reason::HandshakeRejected, WireFinding::CurveRefused, ""};
  const WireVerdict not_zeromq{Reason::NotZeromq, WireFinding::NotZeromq, "HTTP/1.0"};
  // What counts is that DISCONNECTED is the last event. As soon as a RETRIED or a new DELAYED
  // follows, the same sequence means a node that hung up, and the reason becomes NoReply.
  const Steps secured_then_gone = {{DELAYED}, {CONNECTED}, {SUCCEEDED}, {DISCONNECTED}};
  // Without a wire check this sequence reads as a peer that is not ZeroMQ. A CURVE greeting found
  // on the wire rules that out and leaves the size of the frame as the explanation.
  const Steps gone_unsecured = {{DELAYED}, {CONNECTED}, {DISCONNECTED}};
  const auto frame_over = [](std::int64_t bound) { return OverBound{AnswerBound::Frame, bound}; };
  struct Case {
    const char* name;
    std::int64_t bound;
    Steps steps;
    std::optional<WireVerdict> wire;
    Reason reason;
    std::optional<Reason> settled;
    std::optional<OverBound> over_bound;
    std::optional<WireFinding> finding;
    std::string context;
  };
  // Going over the bound stays unsettled after the handshake but is settled before it, once the
  // wire has shown a CURVE greeting. The last case shows what the wire adds to a rejection: a
  // single WRONG_KEY settles at once, where the events alone need REPEATS_TO_SETTLE of them.
  const Case cases[] = {
      {"the answer over the bound", SHARED_ANSWER_BYTES, secured_then_gone, std::nullopt,
       Reason::BadReply, std::nullopt, frame_over(SHARED_ANSWER_BYTES), std::nullopt, ""},
      {"the answer over the single run's bound", SINGLE_RUN_ANSWER_BYTES, secured_then_gone,
       std::nullopt, Reason::BadReply, std::nullopt, frame_over(SINGLE_RUN_ANSWER_BYTES),
       std::nullopt, ""},
      // A node that hangs up is connected to again at once.
      {"the node hung up after the handshake", SHARED_ANSWER_BYTES,
       secured_then_gone + Steps{{RETRIED, 100}}, std::nullopt, Reason::NoReply, std::nullopt,
       std::nullopt, std::nullopt, ""},
      {"the node hung up, the next attempt connected", SHARED_ANSWER_BYTES,
       secured_then_gone + Steps{{DELAYED}, {CONNECTED}}, std::nullopt, Reason::NoReply,
       std::nullopt, std::nullopt, std::nullopt, ""},
      {"a handshake command over the bound, after a CURVE greeting", SHARED_ANSWER_BYTES,
       gone_unsecured, curve_greeting, Reason::BadReply, Reason::BadReply,
       frame_over(SHARED_ANSWER_BYTES), std::nullopt, ""},
      {"gone before the handshake, after bytes that are not ZeroMQ", SHARED_ANSWER_BYTES,
       gone_unsecured, not_zeromq, Reason::NotZeromq, Reason::NotZeromq, std::nullopt,
       WireFinding::NotZeromq, not_zeromq.detail},
      {"a CURVE node that refused the key", SHARED_ANSWER_BYTES, WRONG_KEY, curve_greeting,
       Reason::HandshakeRejected, Reason::HandshakeRejected, std::nullopt,
       WireFinding::CurveRefused, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bound is given at construction and comes back in over_bound(), so the first two cases
    // differ in nothing but the number reported.
    ConnectionDiagnosis diagnosis(c.bound);
    std::int64_t t_us = 0;
    // Steps are spaced evenly here and `after_us` is not used; the 100 in `{RETRIED, 100}` is the
    // event's value, not a time.
    for (const Step& step : c.steps) diagnosis.observe({t_us += 100, {step.event, step.value}});
    if (c.wire) {
      // The check has to be wanted before its verdict is handed in, so the events must all have
      // been observed by now.
      ASSERT_TRUE(diagnosis.wants_wire_check());
      diagnosis.wire_checked(c.wire);
    }
    EXPECT_EQ(reason_code(diagnosis.reason()), reason_code(c.reason));
    EXPECT_EQ(diagnosis.settled(), c.settled);
    EXPECT_EQ(diagnosis.over_bound(), c.over_bound);
    // Where a frame over the bound explains the failure, the finding stays empty even though the
    // wire reported CurveRefused.
    EXPECT_EQ(diagnosis.wire_finding(), c.finding);
    EXPECT_EQ(diagnosis.detail_context(), c.context);
  }

  // A frame that is not UTF-8 names no bound.
  ConnectionDiagnosis not_text(SHARED_ANSWER_BYTES);
  // No DISCONNECTED follows the handshake here, so nothing points to a frame that was too large.
  for (const Step& step : Steps{{DELAYED}, {CONNECTED}, {SUCCEEDED}}) {
    not_text.observe({100, {step.event, step.value}});
  }
  not_text.bad_reply_received();
  EXPECT_EQ(not_text.reason(), Reason::BadReply);
  EXPECT_EQ(not_text.over_bound(), std::nullopt);
  EXPECT_EQ(not_text.detail_context(), "");
}

TEST(Diagnosis, TimesEachStepWhenFirstReached) {
  ConnectionDiagnosis diagnosis;
  // TimedEvent::at takes nanoseconds, while the plain braces used elsewhere take microseconds:
  // 450'000 here is 450 microseconds.
  diagnosis.observe(TimedEvent::at(450'000, {DELAYED, EINPROGRESS}));
  diagnosis.observe(TimedEvent::at(470'100, {CONNECTED, 21}));
  // Seen in the same microsecond as the connection: apart all the same, to the nanosecond.
  diagnosis.observe(TimedEvent::at(470'900, {SUCCEEDED, 0}));
  // The second connection, handshake and reply must leave the timings alone, since each step keeps
  // the time at which it was first reached.
  diagnosis.observe(TimedEvent::at(3'000'000, {DISCONNECTED, 21}));
  diagnosis.observe(TimedEvent::at(3'100'000, {CONNECTED, 22}));
  diagnosis.observe(TimedEvent::at(3'500'000, {SUCCEEDED, 0}));
  diagnosis.reply_received(4'000'500);
  diagnosis.reply_received(5'000'000);
  const StepTimings& timings = diagnosis.timings();
  // Times count from the start, not from the step before, so the handshake also reads 470 and not
  // 0. Microseconds are cut off, not rounded: 470'900 ns gives 470 and 4'000'500 ns gives 4000,
  // while the nanosecond fields keep the 800 ns between connection and handshake.
  EXPECT_EQ(timings.tcp_connect_us, 470);
  EXPECT_EQ(timings.handshake_us, 470);
  EXPECT_EQ(timings.reply_us, 4000);
  EXPECT_EQ(timings.tcp_connect_ns, 470'100);
  EXPECT_EQ(timings.handshake_ns, 470'900);
  EXPECT_EQ(timings.reply_ns, 4'000'500);

  // A step that was never reached has no time at all, which keeps it apart from one reached at
  // zero.
  const ConnectionDiagnosis refused = fed(REFUSED);
  EXPECT_FALSE(refused.timings().tcp_connect_us);
  EXPECT_FALSE(refused.timings().handshake_us);
  EXPECT_FALSE(refused.timings().reply_us);
}

TEST(Diagnosis, KernelGivingUpOnTheConnectIsATimeoutNotARefusal) {
  ConnectionDiagnosis diagnosis;
  diagnosis.observe({500, {DELAYED, EINPROGRESS}});
  // The order of events is that of REFUSED; the 127 seconds since DELAYED make the difference. A
  // close after about one second, as in the next test, still counts as an answer.
  diagnosis.observe({127'000'500, {CLOSED, 12}});
  diagnosis.observe({127'000'600, {RETRIED, 150}});
  EXPECT_EQ(diagnosis.reason(), Reason::TcpTimeout);
  EXPECT_FALSE(diagnosis.settled()) << "only the waits decide a silent path";
}

// A firewall that rejects with ICMP errors, which the far host rate-limits: libzmq's attempts are
// turned away at once or after a retransmission, while the wire's own connect may hear nothing.
TEST(Diagnosis, AConnectionTurnedAwayIsNeverASilentDrop) {
  // The wire's own connect may have met silence although libzmq's attempts were answered, so its
  // TcpTimeout must not replace what the events have shown.
  const WireVerdict heard_nothing{Reason::TcpTimeout, WireFinding::ConnectError,
                                  "Connection timed out"};
  const WireVerdict no_route{Reason::Unreachable, WireFinding::ConnectError,
                             "Network is unreachable"};
  const WireVerdict refusal{Reason::Refused, WireFinding::ConnectError, "Connection refused"};
  // Closed on the retransmission's answer, 1 s on.
  const Steps answered_late = {{DELAYED, EINPROGRESS}, {CLOSED, 12, 1'021'500}, {RETRIED, 150}};
  // Closed 27 microseconds after the attempt began, far too soon for a timeout, so something must
  // have answered.
  const Steps at_once = {{DELAYED, EINPROGRESS}, {CLOSED, 12, 27}, {RETRIED, 150}};
  struct Case {
    const char* name;
    Steps steps;
    WireVerdict wire;
    Reason reason;
    std::optional<Reason> settled;
    std::string context;
    std::optional<TurnedAway> turned_away;
  };
  // TurnedAway holds the number of attempts turned away and the shortest wait among them: closes
  // after 1'021'500, 27 and 1'021'500 microseconds give {3, 27}. Without a DELAYED there is no
  // start to measure from and the wait is 0. Where the wire heard the real answer, that answer
  // becomes the reason, its text the context, and no TurnedAway is reported; an unreachable
  // network then settles after one attempt, while silence on the wire needs three.
  const Case cases[] = {
      {"turned away once, the wire heard nothing", at_once, heard_nothing, Reason::Rejected,
       std::nullopt, "", TurnedAway{1, 27}},
      {"turned away three times, the wire heard nothing", answered_late + at_once + answered_late,
       heard_nothing, Reason::Rejected, Reason::Rejected, "", TurnedAway{3, 27}},
      {"no route at once three times, the wire heard nothing",
       repeat({{CLOSED, 12}, {RETRIED, 150}}, 3), heard_nothing, Reason::Rejected, Reason::Rejected,
       "", TurnedAway{3, 0}},
      {"the wire heard the ICMP error", at_once, no_route, Reason::Unreachable, Reason::Unreachable,
       no_route.detail, std::nullopt},
      {"the wire heard a refusal, three in a row", repeat(at_once, 3), refusal, Reason::Refused,
       Reason::Refused, refusal.detail, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionDiagnosis diagnosis = fed(c.steps);
    ASSERT_TRUE(diagnosis.wants_wire_check());
    // Read before the verdict goes in, because the wait belongs to a look that is still to be
    // made.
    EXPECT_EQ(diagnosis.wire_check_wait(), CONNECT_ANSWER_WAIT);
    diagnosis.wire_checked(c.wire);
    EXPECT_EQ(reason_code(diagnosis.reason()), reason_code(c.reason));
    EXPECT_EQ(diagnosis.settled(), c.settled);
    EXPECT_EQ(diagnosis.detail_context(), c.context);
    // In these cases a context can only come from the wire's detail, so the finding and the
    // context must be present or absent together.
    EXPECT_EQ(diagnosis.wire_finding().has_value(), !c.context.empty());
    EXPECT_EQ(diagnosis.turned_away(), c.turned_away);
  }

  // The wait covers a SYN's first retransmission, 1 s on, and its answer's way back.
  EXPECT_GT(CONNECT_ANSWER_WAIT, std::chrono::milliseconds(1000));
  // A failed handshake had its connection: the look is for the node's greeting alone.
  EXPECT_EQ(fed(WRONG_KEY).wire_check_wait(), DEFAULT_GREETING_WAIT);
  // A connect the kernel gave up on was never answered; nothing was turned away.
  const ConnectionDiagnosis gave_up = fed({{DELAYED, EINPROGRESS}, {CLOSED, 12, 127'000'000}});
  // The 127'000'000 microseconds before CLOSED rule out an answer, so there is no error for a wire
  // check to look for.
  EXPECT_EQ(gave_up.reason(), Reason::TcpTimeout);
  EXPECT_FALSE(gave_up.wants_wire_check());
}

TEST(Diagnosis, DetailContextCarriesTheZapStatus) {
  // The status arrives as the event's value and is given back as text.
  const ConnectionDiagnosis diagnosis = fed({{DELAYED}, {CONNECTED}, {AUTH, 400}});
  EXPECT_EQ(diagnosis.detail_context(), "400");
}

TEST(Diagnosis, KeepsABoundedNumberOfEvents) {
  ConnectionDiagnosis diagnosis;
  // Five events more than are kept. Each is a RETRIED with no connect before it, which is how a
  // name that does not resolve looks, so the reason must hold past the limit as well.
  for (std::size_t i = 0; i < ConnectionDiagnosis::KEPT_EVENTS + 5; ++i) {
    diagnosis.observe({static_cast<std::int64_t>(i), {RETRIED, 100}});
  }
  EXPECT_EQ(diagnosis.events().size(), ConnectionDiagnosis::KEPT_EVENTS);
  EXPECT_EQ(diagnosis.reason(), Reason::Unresolved) << "the classifier still sees every event";
}

TEST(Reason, CodesAreStable) {
  struct Case {
    Reason reason;
    const char* code;
  };
  // The codes are written out as literals, so changing one fails here even when the enumerator
  // keeps its name. The loop checks only what is listed: a new Reason needs its own row.
  constexpr Case CASES[] = {
      {Reason::Ok, "ok"},
      {Reason::InvalidKey, "invalid_key"},
      {Reason::InvalidAddress, "invalid_address"},
      {Reason::Unresolved, "unresolved"},
      {Reason::Refused, "refused"},
      {Reason::TcpTimeout, "tcp_timeout"},
      {Reason::NotZeromq, "not_zeromq"},
      {Reason::NoHandshake, "no_handshake"},
      {Reason::NotCurve, "not_curve"},
      {Reason::HandshakeRejected, "handshake_rejected"},
      {Reason::AuthRejected, "auth_rejected"},
      {Reason::NoReply, "no_reply"},
      {Reason::BadReply, "bad_reply"},
      {Reason::SendFailed, "send_failed"},
      {Reason::InvalidOption, "invalid_option"},
      {Reason::InternalError, "internal_error"},
      {Reason::Unreachable, "unreachable"},
      {Reason::Blocked, "blocked"},
      {Reason::NoWait, "no_wait"},
      {Reason::Interrupted, "interrupted"},
      {Reason::Rejected, "rejected"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(reason_code(c.reason), c.code);
  }
}

}  // namespace
}  // namespace curve_probe
