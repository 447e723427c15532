// Reason codes.
#include "probe/engine/reason.hpp"

namespace curve_probe {

// Each code is a string literal, so the returned view stays valid for the whole run and nothing is
// allocated. The switch has no default, which lets a compiler that checks enum switches warn when
// a new Reason has no case here.
std::string_view reason_code(Reason reason) noexcept {
  switch (reason) {
    case Reason::Ok:
      return "ok";
    case Reason::InvalidKey:
      return "invalid_key";
    case Reason::InvalidAddress:
      return "invalid_address";
    case Reason::Unresolved:
      return "unresolved";
    case Reason::Refused:
      return "refused";
    case Reason::TcpTimeout:
      return "tcp_timeout";
    case Reason::NotZeromq:
      return "not_zeromq";
    case Reason::NoHandshake:
      return "no_handshake";
    case Reason::NotCurve:
      return "not_curve";
    case Reason::HandshakeRejected:
      return "handshake_rejected";
    case Reason::AuthRejected:
      return "auth_rejected";
    case Reason::NoReply:
      return "no_reply";
    case Reason::BadReply:
      return "bad_reply";
    case Reason::SendFailed:
      return "send_failed";
    case Reason::InvalidOption:
      return "invalid_option";
    case Reason::InternalError:
      return "internal_error";
    case Reason::Unreachable:
      return "unreachable";
    case Reason::Blocked:
      return "blocked";
    case Reason::NoWait:
      return "no_wait";
    case Reason::Interrupted:
      return "interrupted";
    case Reason::Rejected:
      return "rejected";
  }
  // Reached only by a value that matches no case, such as one cast from an integer; without it,
  // control would run off the end of a non-void function.
  return "internal_error";
}

// A Reason not listed here gives false, so a new one counts as a result of the probe until it is
// added. SendFailed, NoWait and Interrupted give false too.
bool is_run_failure(Reason reason) noexcept {
  return reason == Reason::InvalidKey || reason == Reason::InvalidAddress ||
         reason == Reason::InvalidOption || reason == Reason::InternalError;
}

}  // namespace curve_probe
