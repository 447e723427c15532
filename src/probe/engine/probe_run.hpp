// One probe as a state machine driven by readiness and deadlines: set-up, send, the tries, the
// verdict. The engine waits on many of them at once; a probe never blocks and never prints.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "probe/address/async_resolver.hpp"
#include "probe/connection/diagnosis.hpp"
#include "probe/connection/received_bytes.hpp"
#include "probe/connection/socket_monitor.hpp"
#include "probe/engine/descriptor_watch.hpp"
#include "probe/engine/probe_listener.hpp"
#include "probe/engine/probe_request.hpp"
#include "probe/wire/wire_check.hpp"
#include "zmq/zmq_context.hpp"
#include "zmq/zmq_socket.hpp"

namespace curve_probe {

using ProbeClock = std::chrono::steady_clock;

class ProbeRun {
 public:
  // What the probe is doing. The tries run from the send on, whatever the phase: a probe that
  // looks its host name up reports the connect and the send at once, as libzmq would take them.
  enum class Phase {
    Queued,            // made; its sockets not yet (none, or no room for them yet)
    Resolving,         // looking its host name up itself; the connect waits for the address
    WaitingToResolve,  // the last look-up failed; the next starts at libzmq's reconnect interval
    Trying,            // connected (libzmq connects in the background), waiting for the reply
    CheckingWire,      // as Trying, with a look at the node's port from outside libzmq under way
    Ended,             // reported to the listener; its sockets closed
  };

  // The tries, a machine beside the phases: they run from the send on, whatever the phase.
  //
  //   state            what happens                                  next
  //   NotBegun         the send (or, with its own look-up, the start)  Open (try 0)
  //   Open             events from the monitor                       LookingOnceMore
  //   LookingOnceMore  the next on_deadline()                        Open: what is queued is
  //                                                                  still taken before the
  //                                                                  deadline can end the try
  //   Open             a frame, its deadline, the diagnosis settled  Closed, then Open (the next
  //                                                                  try, looking once more if it
  //                                                                  was) while tries are left
  //   either open one  the probe ends                                Closed
  //   Closed           no tries left, or a reply                     the probe ends
  enum class TryState { NotBegun, Open, LookingOnceMore, Closed };

  // What the probe wants watched, as it stands: its socket and its monitor's (with `diagnose`),
  // each for input and the same from the start to the end, and the descriptor of a look-up or of
  // a look at the wire while one is under way.
  struct Watches {
    void* socket = nullptr;
    void* monitor = nullptr;
    std::optional<DescriptorWatch> descriptor;
  };

  // Reports to `listener`, which must outlive the probe's finished() call.
  ProbeRun(ProbeId id, ProbeRequest request, ProbeListener& listener);

  // Sets up the socket (and its monitor with `diagnose`), connects, sends the request and begins
  // the first try; with `resolve_names`, a host name's look-up starts first, and the connect and
  // the send wait for its address (reported as made all the same). The probe may have ended when
  // this returns (a refused endpoint, a failed send, no tries, a fault). False when libzmq had no
  // room for the probe's sockets (EMFILE: see make_client_socket): nothing was reported, and the
  // probe may be started again later, or given up on (give_up_on_room, give_up_without_room).
  bool start(const ZmqContext& context);

  // For a probe that start() left waiting for room: where its time limit, counted from its
  // making, has passed by `now`, ends it as a probe that found no descriptor for its sockets
  // (internal_error, cut short) and returns true; it never waits for room longer than it may run.
  bool give_up_on_room(ProbeClock::time_point now);

  // For a probe that start() left waiting for room, where nothing is about to free a descriptor
  // (the caller knows: no other probe open, none ended just now). Without a time limit the wait
  // would have no end: the probe ends at once with the fault of the step that found no room
  // (creating the socket or attaching its monitor, libzmq's error text), as that step failing for
  // any other reason ends it, and true is returned. With a time limit, false: the wait is bounded
  // and room may come from elsewhere in the process (an exporter's connections closing).
  bool give_up_without_room();

  Phase phase() const noexcept { return static_cast<Phase>(step_.index()); }
  TryState try_state() const noexcept { return tries_.state; }
  bool ended() const noexcept { return phase() == Phase::Ended; }
  ProbeId id() const noexcept { return id_; }

  Watches watches() const noexcept;
  // When this probe next needs on_deadline() without anything arriving: its try's deadline, its
  // time limit, the end of a look at the wire, the next look-up or, while it has a connection,
  // the next count of what the node sent (RECEIVED_COUNT_INTERVAL), whichever comes first;
  // nothing while it waits without limit.
  std::optional<ProbeClock::time_point> next_deadline() const noexcept;

  // What happened, one entry point each; every one goes on as far as it can without waiting, may
  // end the probe, and does nothing once it has ended. In one round: the monitor, the descriptor,
  // the socket, then the time, so that events are seen before the frame they made possible.
  //
  // The monitor's socket may have input: takes every queued event, until none is left, which
  // leaves the monitor as a read of its ZMQ_EVENTS would (unless the probe ended). Without
  // `diagnose`, the monitor reports CONNECTED alone, for the count of what the node sent, and
  // its events are neither diagnosed nor reported.
  void on_monitor();
  // The descriptor of watches() reported `ready`.
  void on_descriptor(Readiness ready);
  // The socket has input: takes one frame, which ends the try (with a reply, or not).
  void on_socket();
  // next_deadline() has come by `now`. After events, the try looks once more before it ends.
  // Where the node has sent more than max_answer_bytes (and ANSWER_FRAMING_ALLOWANCE) in all,
  // the probe ends as bad_reply: libzmq would hold all of it until the last frame came.
  void on_deadline(ProbeClock::time_point now);

  // How often the bytes a probe received are counted while it has a connection: what comes
  // between two counts is what a probe may hold past its bound. On a grid of the clock, so that
  // the counts of every open probe fall due in one round of the engine.
  static constexpr std::chrono::milliseconds RECEIVED_COUNT_INTERVAL{5};
  // Ends the probe now as it stands, reported as interrupted by `why` ("SIGTERM").
  void on_interrupt(std::string_view why);

  // Whether the probe connected its socket and sent on it since the last call (once the address
  // of a name it looked up is known): a caller waiting on the socket's ZMQ_FD reads its
  // ZMQ_EVENTS again, as after a read.
  bool take_socket_written() noexcept;

 private:
  struct Queued {};
  struct Resolving {
    AsyncResolver lookup;
  };
  struct WaitingToResolve {
    ProbeClock::time_point again_at;
  };
  struct Trying {};
  struct CheckingWire {
    WireCheck wire;
  };
  struct Ended {};

  // Whether `timed` is libzmq's retry of a connect it could not begin because this process had
  // no descriptor left; noted for the outcome, and kept from the diagnosis, which would take it
  // for a name that does not resolve.
  bool out_of_descriptors(const TimedEvent& timed);
  void start_lookup();
  void take_lookup_if_done();
  bool connect_and_send(const std::string& ip);
  // Looking once more where the try before it was.
  void begin_try(bool look_once_more = false);
  void end_try(bool replied);
  void take_frame();
  void start_wire_check();
  void take_wire_if_done();
  // After anything new: a look at the wire where the diagnosis wants one, the end of the try where
  // the outcome can no longer change.
  void follow_diagnosis();
  ProbeClock::time_point waits_end() const noexcept;
  // With fail-fast: the outcome can no longer change.
  bool settled() const noexcept;
  // The one way a probe ends: the open try ended without a reply, the outcome settled (as
  // `reason` where one is given, with `context` and `facts`), reported, the sockets closed.
  void end(std::optional<Reason> reason = std::nullopt, std::string_view context = {},
           ReasonFacts facts = {});
  void end_with(ProbeFault fault);
  // Counts what the node sent, and ends the probe where that is over the bound.
  void count_received(ProbeClock::time_point now);
  void settle();
  // Since the start of the step times: the monitor's clock, with `diagnose`.
  std::int64_t now_us() const;
  std::int64_t now_ns() const;

  ProbeId id_;
  ProbeRequest request_;
  ProbeListener& listener_;
  std::variant<Queued, Resolving, WaitingToResolve, Trying, CheckingWire, Ended> step_;
  std::optional<ZmqSocket> socket_;
  std::optional<SocketMonitor> monitor_;  // a view of the reader that socket_ owns
  bool own_lookup_ = false;               // with `resolve_names`, for a host name
  std::string connected_ip_;              // the address libzmq was given
  // Set as the probe ends where its own look-up had not ended: why, for the outcome.
  std::optional<UnfinishedLookup> lookup_unfinished_;
  // Since the connect or libzmq's last retry, no other event: no TCP connect has begun.
  bool attempt_idle_ = false;
  // Set where libzmq could not open a connection, or the probe's own look-up could not begin, for
  // want of descriptors: what the outcome says.
  std::optional<DescriptorShortage> descriptor_shortage_;
  ConnectionDiagnosis diagnosis_;
  ReceivedBytes received_;
  ProbeClock::time_point next_count_{};  // while received_ counts a connection
  ProbeOutcome outcome_;
  ProbeClock::time_point made_;
  ProbeClock::time_point started_{};
  std::optional<ProbeClock::time_point> limit_;  // the time limit, as a point in time
  // Where the last start() found no room: the fault of the step that found none.
  std::optional<ProbeFault> no_room_;

  struct Tries {
    TryState state = TryState::NotBegun;
    std::int32_t index = -1;  // the latest begun
    std::int64_t timeout_ms = 0;
    std::optional<ProbeClock::time_point> deadline;  // nothing: the try waits without limit

    bool open() const noexcept {
      return state == TryState::Open || state == TryState::LookingOnceMore;
    }
  };
  // Events came: an open try looks once more before its deadline can end it.
  void note_events() noexcept;

  Tries tries_;
  bool more_frames_ = false;  // the last frame taken had more of its message behind it
  bool socket_written_ = false;
};

}  // namespace curve_probe
