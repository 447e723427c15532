// From a TCP check's result to a reason code and the words for its detail.
#include "probe/wire/wire_verdict.hpp"

#include "errors/quoted.hpp"

namespace curve_probe {
namespace {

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
    return WireVerdict{*reason, "connect(): " + result.connect_error->text};
  }
  const GreetingRead& greeting = result.greeting;
  switch (greeting.kind) {
    case GreetingKind::NotZmtp:
      // A peer that closes before its first byte may be a ZeroMQ node turning connections away.
      if (greeting.bytes == 0) return std::nullopt;
      return WireVerdict{
          Reason::NotZeromq,
          "the node's port answered with bytes that are not ZeroMQ: " + quoted(greeting.start)};
    case GreetingKind::ZmtpBefore3:
      return WireVerdict{Reason::NotCurve,
                         "the node's port speaks ZeroMQ before 3.0 (major version " +
                             std::to_string(greeting.version_major) + "), which has no CURVE"};
    case GreetingKind::Zmtp3: {
      const GreetingSummary summary = summarize(greeting);
      if (summary.mechanism == "CURVE") {
        return WireVerdict{Reason::HandshakeRejected,
                           "the node's port speaks ZeroMQ with CURVE and did not take this "
                           "client's handshake: the key given is not this node's key, or the "
                           "node's key has changed"};
      }
      const std::string mechanism =
          summary.mechanism.empty() ? "no mechanism" : "the " + summary.mechanism + " mechanism";
      return WireVerdict{Reason::NotCurve,
                         "the node's port speaks ZeroMQ with " + mechanism + ", not CURVE"};
    }
    case GreetingKind::Incomplete:
    case GreetingKind::Truncated:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace curve_probe
