// What a TcpCheck makes certain about a probe that failed, in terms of the run's reason codes:
// the exact connect error where libzmq's events only tell "closed", and the peer's own greeting
// where they only tell "disconnected during the handshake".
#pragma once

#include <optional>
#include <string>

#include "probe/engine/reason.hpp"
#include "probe/wire/tcp_check.hpp"

namespace curve_probe {

// A reason the wire has settled, and what the wire showed, for the report's detail.
struct WireVerdict {
  Reason reason = Reason::InternalError;
  // The connect error's system text ("Connection refused", "Network is unreachable"); or a
  // phrase on the greeting: "the node's port speaks ZeroMQ with the NULL mechanism, not CURVE".
  std::string finding;
};

// The mapping, from the check's result:
//   connect error refused / unreachable / blocked / timed_out -> refused / unreachable /
//     blocked / tcp_timeout, the finding the system's error text; another error: nothing
//   greeting not ZMTP (with at least one byte)  -> not_zeromq
//   greeting ZMTP before 3.0                    -> not_curve
//   greeting ZMTP 3.x, a mechanism but CURVE    -> not_curve, naming the mechanism
//   greeting ZMTP 3.x with CURVE                -> handshake_rejected: the node speaks CURVE and
//     did not take our handshake, so the key given is not this node's, or its key changed
//   no greeting within the wait, a close before the first byte, a greeting cut short, or
//   connected without reading the greeting      -> nothing: the monitor's reason stands
std::optional<WireVerdict> wire_verdict(const TcpCheckResult& result);

}  // namespace curve_probe
