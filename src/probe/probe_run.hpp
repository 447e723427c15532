// One probe as a state machine driven by readiness and deadlines: set-up, send, the tries, the
// verdict. The engine polls many of them at once; a probe never blocks and never prints.
#pragma once

#include <zmq.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "probe/async_resolver.hpp"
#include "probe/diagnosis.hpp"
#include "probe/probe_listener.hpp"
#include "probe/probe_request.hpp"
#include "probe/socket_monitor.hpp"
#include "probe/socket_setup.hpp"
#include "probe/wire_check.hpp"
#include "zmq/zmq_context.hpp"
#include "zmq/zmq_socket.hpp"

namespace curve_probe {

using ProbeClock = std::chrono::steady_clock;

class ProbeRun {
 public:
  ProbeRun(ProbeId id, ProbeRequest request);

  // Sets up the socket (and its monitor with `diagnose`), connects, sends the request and begins
  // the first try; with `resolve_names`, a host name's look-up starts first, and the connect and
  // the send wait for its address (reported as made all the same). The probe may have ended when
  // this returns (a refused endpoint, a failed send, no tries). False when libzmq had no room for
  // the probe's sockets (EMFILE: see make_client_socket): nothing was reported, and the probe may
  // be started again later.
  bool start(const ZmqContext& context, ProbeListener& listener);

  bool ended() const noexcept { return ended_; }
  ProbeId id() const noexcept { return id_; }

  // Appends the poll items of this probe (its socket, its monitor's, and the descriptor of a
  // name look-up or of a look at the wire while one is under way) to `items`.
  void add_poll_items(std::vector<zmq_pollitem_t>& items);
  // After a poll that included this probe's items, from `items` on: takes what came, ends the
  // try when its time is up, begins the next or ends the probe. It reads only from the sockets
  // whose revents say ZMQ_POLLIN, and uses its socket otherwise only where sent_in_last_round()
  // says so, so that a caller waiting on their ZMQ_FD knows which to look at again.
  void handle(const zmq_pollitem_t* items, ProbeListener& listener);
  // The last handle() connected the socket and sent on it (once the address of a name looked up
  // by the probe is known): read its ZMQ_EVENTS again, as after a read.
  bool sent_in_last_round() const noexcept { return sent_in_last_round_; }

  // When this probe next needs attention without anything arriving: its try's deadline or its
  // time limit, whichever comes first; nothing while it waits without limit.
  std::optional<ProbeClock::time_point> next_deadline() const noexcept;

  // Ends the probe now as it stands, reported with `reason` (interrupted).
  void cut_short(ProbeListener& listener, Reason reason, const std::string& context);

 private:
  void begin_try(ProbeListener& listener);
  void end_try(ProbeListener& listener, bool replied);
  void take_events(ProbeListener& listener);
  void take_frame(ProbeListener& listener);
  void look_at_the_wire(ProbeListener& listener, short revents);
  // With `resolve_names`: the set-up of a probe whose host name it looks up itself.
  void start_with_lookup(ZmqSocket socket, const SetupSteps& steps, ProbeListener& listener);
  void start_lookup();
  void look_up(ProbeListener& listener, short revents);
  void connect_to(ProbeListener& listener, const SocketAddress& address);
  void end_before_connecting(ProbeListener& listener);
  ProbeClock::time_point waits_end() const noexcept;
  // With fail-fast: the outcome can no longer change.
  bool settled() const noexcept;
  void finish(ProbeListener& listener);
  void settle();
  void report(ProbeListener& listener);
  std::int64_t now_us() const;

  ProbeId id_;
  ProbeRequest request_;
  std::optional<ZmqSocket> socket_;
  std::optional<SocketMonitor> monitor_;  // declared after the socket: it closes first
  std::optional<WireCheck> wire_;         // while a look at the wire is under way
  // With `resolve_names`, until the socket is connected: the look-up under way, or when the next
  // one starts after one that failed.
  std::optional<AsyncResolver> lookup_;
  std::optional<ProbeClock::time_point> lookup_again_at_;
  std::string connected_ip_;  // the address libzmq connected to, where the probe looked it up
  ConnectionDiagnosis diagnosis_;
  ProbeOutcome outcome_;
  ProbeClock::time_point started_{};
  std::optional<ProbeClock::time_point> limit_;  // the time limit, as a point in time

  std::int32_t try_index_ = -1;
  std::int64_t try_timeout_ms_ = 0;
  std::optional<ProbeClock::time_point> try_deadline_;  // nothing: the try waits without limit
  bool events_came_ = false;  // in the last round: look again before ending the try
  bool sent_in_last_round_ = false;
  bool ended_ = false;
};

}  // namespace curve_probe
