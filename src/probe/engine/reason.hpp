// The reason codes of a run's diagnosis. Their sentences are the report's (report/reason_text.hpp).
#pragma once

#include <string_view>

namespace curve_probe {

// Why a run came out as it did. The codes are stable: scripts and monitoring read them. A new
// code goes at the end.
enum class Reason {
  Ok,                 // "ok": the node answered
  InvalidKey,         // "invalid_key": the node's key is not a verification key
  InvalidAddress,     // "invalid_address": libzmq (or the port check) refused the endpoint
  Unresolved,         // "unresolved": the address did not resolve
  Refused,            // "refused": the TCP connection was refused
  TcpTimeout,         // "tcp_timeout": no TCP connection and no refusal within the waits
  NotZeromq,          // "not_zeromq": the peer does not speak ZeroMQ
  NoHandshake,        // "no_handshake": TCP connected, the peer never answered the greeting
  NotCurve,           // "not_curve": a ZeroMQ peer without CURVE
  HandshakeRejected,  // "handshake_rejected": the peer closed during the CURVE handshake
  AuthRejected,       // "auth_rejected": the node's authentication refused this client
  NoReply,            // "no_reply": secured connection, no answer within the waits
  BadReply,           // "bad_reply": an answer that is not UTF-8 text
  SendFailed,         // "send_failed": the request could not be sent
  InvalidOption,      // "invalid_option": the command line cannot be used
  InternalError,      // "internal_error": a libzmq call that should not fail did
  Unreachable,        // "unreachable": no route to the node's network or host
  Blocked,            // "blocked": this machine's own firewall refused the connection
  NoWait,             // "no_wait": the probe did not wait (a zero timeout or no tries)
  Interrupted,        // "interrupted": the run was stopped before the probe ended
  Rejected,           // "rejected": the connection was turned away, its error not seen again
};

// The code, e.g. "handshake_rejected".
std::string_view reason_code(Reason reason) noexcept;

// True for the reasons that mean the run could not be made as asked (bad input, or the
// probe's own failure), as opposed to a probe that ran and found the node unreachable.
bool is_run_failure(Reason reason) noexcept;

}  // namespace curve_probe
