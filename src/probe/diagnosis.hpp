// Telling from the monitor's events (and from what the request brought back) why a run came out
// as it did, and when waiting longer can no longer change that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "probe/reason.hpp"
#include "probe/socket_monitor.hpp"

namespace curve_probe {

// When each step was first reached, in microseconds since the monitor was attached.
struct StepTimings {
  std::optional<std::int64_t> tcp_connect_us;  // the first CONNECTED
  std::optional<std::int64_t> handshake_us;    // the first HANDSHAKE_SUCCEEDED
  std::optional<std::int64_t> reply_us;        // the reply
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

  // One event, in the order the monitor delivered them.
  void observe(const TimedEvent& timed);
  // A frame of valid UTF-8 came back: the run is ok.
  void reply_received(std::int64_t t_us);
  // A frame that is not UTF-8 came back.
  void bad_reply_received() noexcept { bad_reply_ = true; }
  // Sending the request failed with `error_text`.
  void send_failed(std::string error_text);

  // The reason that further waiting can no longer change: at once for not_curve, not_zeromq and
  // auth_rejected; for refused, unresolved and handshake_rejected once the same failure came
  // REPEATS_TO_SETTLE times in a row; ok after a reply. Never
  // for tcp_timeout, no_handshake and no_reply, which only the waits decide.
  std::optional<Reason> settled() const;

  // The reason for the run as seen so far: the reply, the send failure or a bad reply when there
  // was one; else a handshake that holds means no_reply; else the latest attempt's failure; else
  // what the attempt under way has reached (connected: no_handshake; not even that:
  // tcp_timeout).
  Reason reason() const;
  // reason_detail for reason(), with the ZAP status or the send error where it has one.
  std::string detail() const;

  const std::vector<TimedEvent>& events() const noexcept { return events_; }
  const StepTimings& timings() const noexcept { return timings_; }

 private:
  // Where the attempt under way stands.
  enum class Stage { Idle, Connecting, Connected, Secured, Ended };

  void attempt_failed(Reason failure, std::string context = {});

  Stage stage_ = Stage::Idle;
  std::int64_t connecting_since_us_ = 0;
  std::optional<Reason> last_failure_;
  std::string failure_context_;
  int repeats_ = 0;
  bool replied_ = false;
  bool bad_reply_ = false;
  std::optional<std::string> send_error_;
  StepTimings timings_;
  std::vector<TimedEvent> events_;
};

}  // namespace curve_probe
