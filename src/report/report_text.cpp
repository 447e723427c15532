// Wording the events and the diagnosis for the operator.
#include "report/report_text.hpp"

#include <zmq.h>

#include <cerrno>

#include "report/greeting_text.hpp"
#include "report/milliseconds.hpp"

namespace curve_probe {
namespace {

// Puts monitor events, the wire check, the reply and the ledger into words; each function returns
// its text and prints nothing. event_line, wire_check_line and reply_line go through timed, which
// gives them a common indent and time prefix, while the server key and ledger lines carry no time.
// event_words chooses by libzmq event code, and the code also decides how the event's value is
// read: as a delay, an errno, a protocol error or a status.
std::string hex(std::uint32_t value) {
  constexpr const char* DIGITS = "0123456789abcdef";
  std::string text = "0x";
  // Goes from the top four bits down, so the width is fixed at eight digits: 4096 gives
  // 0x00001000. The shift is signed because the loop ends when it drops to -4.
  for (int shift = 28; shift >= 0; shift -= 4) {
    text.push_back(DIGITS[(value >> static_cast<unsigned>(shift)) & 0xFU]);
  }
  return text;
}

std::string timed(std::int64_t t_us, const std::string& words) {
  return "  at " + milliseconds_text(t_us) + " ms: " + words;
}

}  // namespace

std::string server_key_line(std::string_view key_name, std::string_view server_key_z85) {
  return "CURVE server key derived from " + std::string(key_name) +
         " (Z85): " + std::string(server_key_z85);
}

std::string event_words(const MonitorEvent& event) {
  const std::string value = std::to_string(event.value);
  switch (event.event) {
    case ZMQ_EVENT_CONNECT_DELAYED:
      return "TCP connection under way";
    case ZMQ_EVENT_CONNECTED:
      return "TCP connection established";
    case ZMQ_EVENT_CONNECT_RETRIED:
      return "not connected; libzmq tries again in " + value + " ms";
    case ZMQ_EVENT_CLOSED:
      return "TCP connection attempt failed";
    case ZMQ_EVENT_DISCONNECTED:
      return "connection closed";
    case ZMQ_EVENT_HANDSHAKE_SUCCEEDED:
      return "CURVE handshake succeeded";
    case ZMQ_EVENT_HANDSHAKE_FAILED_NO_DETAIL:
      // The value is an errno here. EAGAIN is taken out first, since its zmq_strerror text would
      // not tell the reader that a handshake timed out.
      if (event.value == EAGAIN) return "handshake timed out: the peer sent no ZeroMQ greeting";
      return std::string("handshake failed: ") + zmq_strerror(static_cast<int>(event.value));
    case ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL:
      // One protocol error has its own sentence; the others show their code in hex.
      if (event.value == ZMQ_PROTOCOL_ERROR_ZMTP_MECHANISM_MISMATCH) {
        return "handshake failed: the peer uses another security mechanism than CURVE";
      }
      return "handshake failed: ZeroMQ protocol error " + hex(event.value);
    case ZMQ_EVENT_HANDSHAKE_FAILED_AUTH:
      return "the node refused this client, status " + value;
    case ZMQ_EVENT_MONITOR_STOPPED:
      return "monitoring stopped";
    // An event without words of its own still gives a line, made of its name and raw value.
    default:
      return event_name(event.event) + " (" + value + ")";
  }
}

std::string event_line(const TimedEvent& timed_event) {
  return timed(timed_event.t_us, event_words(timed_event.event));
}

std::string wire_check_line(const TcpCheckResult& result, std::int64_t t_us) {
  // A failed connect is settled first, so the greeting is explained only when there was a
  // connection to read it from.
  if (result.connect_error)
    return timed(t_us, "plain TCP connect failed: " + result.connect_error->text);
  return timed(t_us, explain_greeting(result.greeting));
}

std::string reply_line(std::int64_t t_us) { return timed(t_us, "reply received"); }

std::string ledger_line(const PoolLedger& ledger) {
  return "the node's pool ledger: " + std::to_string(ledger.size) +
         (ledger.size == 1 ? " transaction" : " transactions") + ", root " + ledger.root;
}

}  // namespace curve_probe
