// From a TCP check's result to a reason code and the facts of its detail.
#include "probe/wire/wire_verdict.hpp"

#include <utility>

namespace curve_probe {
namespace {

// Turns a finished TCP check into a reason code with its detail, or into nothing where the wire
// settles nothing. A connect error is looked at first, through reason_of, because the greeting was
// then never read. Otherwise the kind of greeting decides, and only ZMTP 3 needs its mechanism
// looked at.
std::optional<Reason> reason_of(ConnectFailure failure) noexcept {
  switch (failure) {
    case ConnectFailure::Refused:
      return Reason::Refused;
    case ConnectFailure::Unreachable:
      return Reason::Unreachable;
    case ConnectFailure::Blocked:
      return Reason::Blocked;
    case ConnectFailure::TimedOut:
      return Reason::TcpTimeout;
    case ConnectFailure::Other:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<WireVerdict> wire_verdict(const TcpCheckResult& result) {
  if (result.connect_error) {
    const auto reason = reason_of(result.connect_error->failure);
    if (!reason) return std::nullopt;
    return WireVerdict{*reason, WireFinding::ConnectError, result.connect_error->text};
  }
  const GreetingRead& greeting = result.greeting;
  switch (greeting.kind) {
    // With 41 bytes of an HTTP reply the verdict is NotZeromq, the detail their start; with none
    // there is no verdict.
    case GreetingKind::NotZmtp:
      // A peer that closes before its first byte may be a ZeroMQ node turning connections away.
      if (greeting.bytes == 0) return std::nullopt;
      return WireVerdict{Reason::NotZeromq, WireFinding::NotZeromq, greeting.start};
    case GreetingKind::ZmtpBefore3:
      return WireVerdict{Reason::NotCurve, WireFinding::ZeromqBefore3,
                         std::to_string(greeting.version_major)};
    case GreetingKind::Zmtp3: {
      // Not const, so that the mechanism can be moved into the detail below.
      GreetingSummary summary = summarize(greeting);
      if (summary.mechanism == "CURVE") {
        return WireVerdict{Reason::HandshakeRejected, WireFinding::CurveRefused, {}};
      }
      return WireVerdict{Reason::NotCurve, WireFinding::OtherMechanism,
                         std::move(summary.mechanism)};
    }
    // Neither kind shows a mechanism, so the node cannot be told from one that speaks CURVE.
    case GreetingKind::Incomplete:
    case GreetingKind::Truncated:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace curve_probe
