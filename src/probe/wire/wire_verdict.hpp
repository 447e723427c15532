// What a TcpCheck makes certain about a probe that failed, in terms of the run's reason codes:
// the exact connect error where libzmq's events only tell "closed", and the peer's own greeting
// where they only tell "disconnected during the handshake".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "probe/engine/reason.hpp"
#include "probe/wire/tcp_check.hpp"

namespace curve_probe {

// What the wire showed, which the report words, each with what `WireVerdict::detail` holds.
enum class WireFinding : std::uint8_t {
  ConnectError,    // connect() failed: the system's text ("Connection refused")
  NotZeromq,       // bytes that are not ZeroMQ: the first of them, as they came
  ZeromqBefore3,   // ZeroMQ before 3.0, which has no CURVE: its major version ("2")
  OtherMechanism,  // ZeroMQ 3.x without CURVE: its mechanism ("NULL"), empty for none
  CurveRefused,    // ZeroMQ 3.x with CURVE, which did not take the handshake: nothing
};

// A reason the wire has settled, and what the wire showed, for the report's detail.
struct WireVerdict {
  Reason reason = Reason::InternalError;
  WireFinding finding = WireFinding::ConnectError;
  std::string detail;
  bool operator==(const WireVerdict&) const = default;
};

// The mapping, from the check's result:
//   connect error refused / unreachable / blocked / timed_out -> refused / unreachable /
//     blocked / tcp_timeout, the detail the system's error text; another error: nothing
//   greeting not ZMTP (with at least one byte)  -> not_zeromq
//   greeting ZMTP before 3.0                    -> not_curve
//   greeting ZMTP 3.x, a mechanism but CURVE    -> not_curve, naming the mechanism
//   greeting ZMTP 3.x with CURVE                -> handshake_rejected: the node speaks CURVE and
//     did not take our handshake, so the key given is not this node's, or its key changed
//   no greeting within the wait, a close before the first byte, a greeting cut short, or
//   connected without reading the greeting      -> nothing: the monitor's reason stands
std::optional<WireVerdict> wire_verdict(const TcpCheckResult& result);

}  // namespace curve_probe
