// The engine's loop: start what may start, wait on every open probe at once until the nearest
// deadline, hand what came to the probes it came for and to those whose time is up.
#include "probe/engine/probe_engine.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "probe/engine/path_tracer.hpp"
#include "probe/engine/probe_run.hpp"
#include "zmq/zmq_context.hpp"
#include "zmq/zmq_event_set.hpp"

namespace curve_probe {
namespace {

// Milliseconds from now to `deadline`, rounded up so that a wait never ends just before it.
long ms_until(ProbeClock::time_point deadline) {
  const auto left = deadline - ProbeClock::now();
  if (left <= ProbeClock::duration::zero()) return 0;
  return static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// libzmq's own default of ZMQ_MAX_SOCKETS, and a few sockets more than the probes need.
constexpr std::size_t DEFAULT_MAX_SOCKETS = 1023;
constexpr std::size_t SPARE_SOCKETS = 16;

// How long a probe that found no room for its sockets waits before it tries again: libzmq reaps
// the sockets of ended probes on a thread of its own, within milliseconds.
constexpr auto ROOM_WAIT = std::chrono::milliseconds(2);

// What the event set reports: the probe's id and which of its watches woke.
constexpr std::uint64_t ROLES = 3;
constexpr std::uint64_t SOCKET_ROLE = 0;
constexpr std::uint64_t MONITOR_ROLE = 1;
// The plain descriptor of a name look-up or of a look at the wire.
constexpr std::uint64_t DESCRIPTOR_ROLE = 2;
constexpr std::uint64_t WAKE_KEY = ~std::uint64_t{0};
// The trace sockets, as one epoll descriptor (path_tracer.hpp).
constexpr std::uint64_t TRACE_KEY = WAKE_KEY - 1;

short events_of(Interest interest) {
  return interest == Interest::Read ? short{ZMQ_POLLIN} : short{ZMQ_POLLOUT};
}

Readiness readiness_of(short revents) {
  return Readiness{(revents & ZMQ_POLLIN) != 0, (revents & ZMQ_POLLOUT) != 0,
                   (revents & ZMQ_POLLERR) != 0};
}

}  // namespace

struct ProbeEngine::State {
  // One of the open probe's sockets, as the event set watches it.
  struct WatchedSocket {
    void* handle = nullptr;  // nothing: the probe has no such socket
    int fd = -1;             // its ZMQ_FD
    // Since its ZMQ_EVENTS were last read: libzmq signalled it, or a read left something queued.
    // A socket neither signalled nor read from has nothing new.
    bool may_have_input = true;
  };

  // One open probe and what the event set watches of it.
  struct Open {
    std::unique_ptr<ProbeRun> run;
    WatchedSocket socket;
    WatchedSocket monitor;
    std::optional<DescriptorWatch> descriptor;       // as watched
    Readiness ready;                                 // what the last wait reported for it
    std::optional<ProbeClock::time_point> deadline;  // as filed in `deadlines`
    bool listed_to_hand = false;                     // in `to_hand`
  };

  // A probe not yet started: its request only, so that a long queue costs little.
  struct Waiting {
    ProbeId id;
    ProbeRequest request;
    ProbeListener* listener;
  };

  EngineOptions options;
  // Each nothing where it could not be made: `failure` says why.
  std::optional<ZmqContext> context;
  std::optional<ZmqEventSet> events;
  // The first error of the engine's own calls: every step from then on returns it.
  std::optional<EngineError> failure;
  int wake_fd = -1;  // watched as WAKE_KEY
  ProbeId next_id = 0;
  std::deque<Waiting> queued;
  std::map<ProbeId, Open> open;  // ids grow in the order the probes start
  std::set<std::pair<ProbeClock::time_point, ProbeId>> deadlines;
  std::vector<ProbeId> to_hand;  // to be handed what they hold, or to look at their time
  // The next probe to start, where it found no room for its sockets, and when it tries again.
  std::unique_ptr<ProbeRun> held;
  std::optional<ProbeClock::time_point> retry_at;
  // When a started probe last closed its sockets, whose descriptors libzmq frees on its reaper
  // thread soon after.
  std::optional<ProbeClock::time_point> last_closed;
  // The traces of probes that ask for one, made with the first such probe.
  std::unique_ptr<PathTracer> tracer;

  bool tracing() const noexcept { return tracer && tracer->holding() > 0; }

  // Whether a descriptor may yet be freed for a probe that found none: an open probe (or a trace)
  // ends some day, and the sockets of one that ended just now may still be awaiting the reaper.
  // Past that, nothing of the engine's will free one.
  bool room_may_come(ProbeClock::time_point now) const noexcept {
    return !open.empty() || tracing() ||
           (last_closed && now - *last_closed < ProbeEngine::REAP_GRACE);
  }

  void fail(EngineStep step, std::string cause, SourcePlace where = SourcePlace::current()) {
    if (!failure) failure = EngineError{step, std::move(cause), where};
  }
  // The context's option `option` could not be set or read.
  void fail_configuring(const char* option, std::string cause,
                        SourcePlace where = SourcePlace::current()) {
    if (!failure) {
      failure = EngineError{EngineStep::ConfiguringContext, std::move(cause), where, option};
    }
  }

  // The tracer, made with the first probe that asks for a trace; nothing where it could not be.
  PathTracer* tracer_made() {
    if (!tracer && events) {
      auto made = PathTracer::create();
      if (!made) {
        if (!failure) failure = std::move(made).error();
        return nullptr;
      }
      tracer = std::move(made).value();
      auto watched = events->watch(tracer->fd(), ZMQ_POLLIN, TRACE_KEY);
      if (!watched) fail(EngineStep::WatchingTraceSockets, watched.error().text());
    }
    return tracer.get();
  }

  // Whether the socket has a message for reading; a failed look is the engine's error.
  bool has_input(void* socket) {
    const auto events_now = ZmqEventSet::events_of(socket);
    if (!events_now) {
      fail(EngineStep::ReadingSocketEvents, events_now.error().text());
      return false;
    }
    return (events_now.value() & ZMQ_POLLIN) != 0;
  }

  // Starts queued probes while there is room; true when any of them ended at once.
  bool start_waiting() {
    bool ended_at_once = false;
    if (retry_at && ProbeClock::now() < *retry_at) return false;
    retry_at.reset();
    while ((held || !queued.empty()) && open.size() < std::max<std::size_t>(options.parallel, 1)) {
      const bool waited_for_room = held != nullptr;
      std::unique_ptr<ProbeRun> probe = std::move(held);
      if (!probe) {
        Waiting& next = queued.front();
        probe = std::make_unique<ProbeRun>(next.id, std::move(next.request), *next.listener);
        queued.pop_front();
      }
      if (waited_for_room && probe->give_up_on_room(ProbeClock::now())) {
        ended_at_once = true;
        continue;
      }
      if (!probe->start(*context)) {
        if (!room_may_come(ProbeClock::now()) && probe->give_up_without_room()) {
          ended_at_once = true;
          continue;
        }
        // libzmq has not yet reaped enough of the sockets of ended probes.
        held = std::move(probe);
        retry_at = ProbeClock::now() + ROOM_WAIT;
        break;
      }
      if (probe->ended()) {
        last_closed = ProbeClock::now();
        ended_at_once = true;
        continue;
      }
      const ProbeId id = probe->id();
      Open& started = open.emplace(id, Open{}).first->second;
      started.run = std::move(probe);
      const ProbeRun::Watches watches = started.run->watches();
      started.socket = watch_socket(watches.socket, id * ROLES + SOCKET_ROLE);
      started.monitor = watch_socket(watches.monitor, id * ROLES + MONITOR_ROLE);
      watch_again(id, started, SocketsRead{.socket = true, .monitor = true});
    }
    return ended_at_once;
  }

  WatchedSocket watch_socket(void* handle, std::uint64_t key) {
    if (handle == nullptr) return WatchedSocket{};
    auto added = events->add_socket(handle, key);
    if (!added) {
      fail(EngineStep::WatchingSocket, added.error().text());
      return WatchedSocket{};
    }
    return WatchedSocket{handle, added.value(), true};
  }

  // Which of a probe's sockets were read from (or set up) since their ZMQ_EVENTS were last read.
  struct SocketsRead {
    bool socket = false;
    bool monitor = false;
  };

  // After the probe has been started, or has been handed what came: what it now waits for and
  // until when.
  void watch_again(ProbeId id, Open& probe, SocketsRead read_since) {
    // What a read (or the set-up) left queued raises no signal: look at it now.
    for (auto [socket, read] : {std::pair{&probe.socket, read_since.socket},
                                std::pair{&probe.monitor, read_since.monitor}}) {
      if (socket->handle == nullptr) continue;
      if (read) socket->may_have_input = has_input(socket->handle);
      if (socket->may_have_input) list_to_hand(probe, id);
    }
    watch_descriptor(id, probe, probe.run->watches().descriptor);
    const std::optional<ProbeClock::time_point> next = probe.run->next_deadline();
    if (next != probe.deadline) {
      if (probe.deadline) deadlines.erase({*probe.deadline, id});
      if (next) deadlines.emplace(*next, id);
      probe.deadline = next;
    }
  }

  void watch_descriptor(ProbeId id, Open& probe, const std::optional<DescriptorWatch>& wanted) {
    if (wanted == probe.descriptor) return;
    // A look that ended has closed its descriptor, and the number may be another's by now.
    if (probe.descriptor && (!wanted || wanted->fd != probe.descriptor->fd)) {
      events->remove(probe.descriptor->fd);
    }
    if (wanted) {
      auto watched =
          events->watch(wanted->fd, events_of(wanted->interest), id * ROLES + DESCRIPTOR_ROLE);
      if (!watched) fail(EngineStep::WatchingConnection, watched.error().text());
    }
    probe.descriptor = wanted;
    probe.ready = {};
  }

  void list_to_hand(Open& probe, ProbeId id) {
    if (probe.listed_to_hand) return;
    probe.listed_to_hand = true;
    to_hand.push_back(id);
  }

  // Notes what the wait reported ready for the probe it belongs to; true for the wake-up
  // descriptor.
  bool note_ready(const ReadyKey& ready) {
    if (ready.key == WAKE_KEY) return true;
    if (ready.key == TRACE_KEY) return false;
    const auto found = open.find(ready.key / ROLES);
    if (found == open.end()) return false;  // a probe that has ended since
    Open& probe = found->second;
    switch (ready.key % ROLES) {
      case SOCKET_ROLE:
        probe.socket.may_have_input = true;
        break;
      case MONITOR_ROLE:
        probe.monitor.may_have_input = true;
        break;
      default:
        probe.ready = readiness_of(ready.revents);
        break;
    }
    list_to_hand(probe, found->first);
    return false;
  }

  void hand_listed() {
    const ProbeClock::time_point now = ProbeClock::now();
    for (auto it = deadlines.begin(); it != deadlines.end() && it->first <= now; ++it) {
      list_to_hand(open.at(it->second), it->second);
    }
    std::vector<ProbeId> handing = std::exchange(to_hand, {});
    std::sort(handing.begin(), handing.end());  // as they started, as one wait would have them
    for (const ProbeId id : handing) {
      const auto found = open.find(id);
      if (found == open.end()) continue;
      Open& probe = found->second;
      probe.listed_to_hand = false;
      const bool socket_read = hand_over(probe, now);
      if (probe.run->ended()) {
        forget(found);
      } else {
        watch_again(id, probe, SocketsRead{.socket = socket_read, .monitor = false});
      }
    }
  }

  // What came for the probe, in the order its entry points take it. True where its socket is to
  // be looked at again: read from, or connected and sent on. The monitor never is: on_monitor()
  // reads it until it is empty, which is that look already.
  bool hand_over(Open& probe, ProbeClock::time_point now) {
    ProbeRun& run = *probe.run;
    // Events first: what the monitor reports happened before the frame it made possible. Read
    // without a look at ZMQ_EVENTS first, which would cost as much as the read itself.
    if (probe.monitor.handle != nullptr && std::exchange(probe.monitor.may_have_input, false)) {
      run.on_monitor();
    }
    if (const Readiness ready = std::exchange(probe.ready, {}); ready.any() && !run.ended()) {
      run.on_descriptor(ready);
    }
    bool socket_read = !run.ended() && probe.socket.handle != nullptr &&
                       std::exchange(probe.socket.may_have_input, false) &&
                       has_input(probe.socket.handle);
    if (socket_read) run.on_socket();
    if (!run.ended() && probe.deadline && *probe.deadline <= now) run.on_deadline(now);
    if (run.take_socket_written()) socket_read = true;
    return socket_read;
  }

  // Right after the probe has ended: its sockets closed just now, and no descriptor of this
  // thread has been made since, so their numbers are still no other watched descriptor's.
  void forget(std::map<ProbeId, Open>::iterator found) {
    Open& probe = found->second;
    for (const WatchedSocket* socket : {&probe.socket, &probe.monitor}) {
      if (socket->fd >= 0) events->remove(socket->fd);
    }
    if (probe.descriptor) events->remove(probe.descriptor->fd);
    if (probe.deadline) deadlines.erase({*probe.deadline, found->first});
    if (probe.listed_to_hand) std::erase(to_hand, found->first);
    open.erase(found);
    last_closed = ProbeClock::now();
  }

  // The end of a round: `woken`, or the error one of its calls met.
  Result<bool, EngineError> ended_round(bool woken) const {
    if (failure) return Err{*failure};
    return woken;
  }

  void watch_wake(int fd) {
    if (fd == wake_fd) return;
    if (wake_fd >= 0) events->remove(wake_fd);
    wake_fd = fd;
    if (fd < 0) return;
    auto watched = events->watch(fd, ZMQ_POLLIN, WAKE_KEY);
    if (!watched) fail(EngineStep::WatchingWakeUp, watched.error().text());
  }
};

ProbeEngine::ProbeEngine(EngineOptions options) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.options = options;
  if (auto created = ZmqContext::create(); created) {
    s.context.emplace(std::move(created).value());
  } else {
    s.fail(EngineStep::CreatingContext, created.error().text());
    return;
  }
  if (auto created = ZmqEventSet::create(); created) {
    s.events.emplace(std::move(created).value());
  } else {
    s.fail(EngineStep::CreatingEventSet, created.error().text());
  }
  const ZmqContext& context = *s.context;
  // Before the first socket: libzmq reads the context's options when it starts its threads.
  if (options.io_threads != 1) {
    if (auto set = context.set_option(ZMQ_IO_THREADS, options.io_threads); !set) {
      s.fail_configuring("ZMQ_IO_THREADS", set.error().text());
    }
  }
  // libzmq's default of 1023 sockets would fail the probes past about 340 open at once. Twice
  // what the open probes hold: the sockets of probes just ended count until libzmq has reaped
  // them, and with nodes that answer at once new probes start faster than that.
  const auto limit = context.get_option(ZMQ_SOCKET_LIMIT);
  if (!limit) s.fail_configuring("ZMQ_SOCKET_LIMIT", limit.error().text());
  if (limit && limit.value() > static_cast<int>(SPARE_SOCKETS)) {
    const auto most_sockets = static_cast<std::size_t>(limit.value());
    const std::size_t most = (most_sockets - SPARE_SOCKETS) / SOCKETS_PER_PROBE;
    s.options.parallel = std::clamp<std::size_t>(options.parallel, 1, most);
    const std::size_t sockets =
        std::min(2 * s.options.parallel * SOCKETS_PER_PROBE + SPARE_SOCKETS, most_sockets);
    if (sockets > DEFAULT_MAX_SOCKETS) {
      if (auto set = context.set_option(ZMQ_MAX_SOCKETS, static_cast<int>(sockets)); !set) {
        s.fail_configuring("ZMQ_MAX_SOCKETS", set.error().text());
      }
    }
  }
}

// The probes' sockets close before the context they share ends.
ProbeEngine::~ProbeEngine() = default;

ProbeId ProbeEngine::add(ProbeRequest request, ProbeListener& listener) {
  const ProbeId id = state_->next_id++;
  ProbeListener* reports_to = &listener;
  if (request.settings.trace_hops > 0 && request.settings.diagnose) {
    // Without a tracer the engine has failed: its next step says so.
    if (PathTracer* tracer = state_->tracer_made()) {
      reports_to = &tracer->listener_for(id, listener, request);
    }
  }
  state_->queued.push_back(State::Waiting{id, std::move(request), reports_to});
  return id;
}

Status<EngineError> ProbeEngine::run() {
  while (unfinished() > 0) {
    if (auto stepped = step(); !stepped) return Err{std::move(stepped).error()};
  }
  return Unit{};
}

Result<bool, EngineError> ProbeEngine::step(int wake_fd, long max_wait_ms) {
  State& s = *state_;
  if (s.failure) return Err{*s.failure};
  s.watch_wake(wake_fd);
  // A probe that ended while starting is news enough for one round.
  if (s.start_waiting() && s.open.empty() && !s.tracing()) return s.ended_round(false);
  if (s.open.empty() && wake_fd < 0 && !s.retry_at && !s.tracing()) return s.ended_round(false);

  long timeout_ms = !s.to_hand.empty()     ? 0
                    : !s.deadlines.empty() ? ms_until(s.deadlines.begin()->first)
                                           : -1;
  if (s.retry_at) {
    const long retry_ms = ms_until(*s.retry_at);
    timeout_ms = timeout_ms < 0 ? retry_ms : std::min(timeout_ms, retry_ms);
  }
  if (const auto trace_at = s.tracer ? s.tracer->next_deadline() : std::nullopt) {
    const long trace_ms = ms_until(*trace_at);
    timeout_ms = timeout_ms < 0 ? trace_ms : std::min(timeout_ms, trace_ms);
  }
  if (max_wait_ms >= 0 && (timeout_ms < 0 || max_wait_ms < timeout_ms)) timeout_ms = max_wait_ms;
  if (s.failure) return Err{*s.failure};
  auto ready = s.events->wait(timeout_ms);
  if (!ready) {
    s.fail(EngineStep::WaitingOnSockets, ready.error().text());
    return Err{*s.failure};
  }
  bool woken = false;
  for (const ReadyKey& key : ready.value()) woken = s.note_ready(key) || woken;
  s.hand_listed();
  if (s.tracer) {
    if (auto advanced = s.tracer->advance(ProbeClock::now()); !advanced && !s.failure) {
      s.failure = std::move(advanced).error();
    }
  }
  return s.ended_round(woken);
}

void ProbeEngine::interrupt(std::string_view why) {
  State& s = *state_;
  while (!s.open.empty()) {
    s.open.begin()->second.run->on_interrupt(why);
    s.forget(s.open.begin());
  }
  if (s.held) {
    s.held->on_interrupt(why);
    s.held.reset();
    s.retry_at.reset();
  }
  while (!s.queued.empty()) {
    State::Waiting& next = s.queued.front();
    ProbeRun(next.id, std::move(next.request), *next.listener).on_interrupt(why);
    s.queued.pop_front();
  }
  if (s.tracer) s.tracer->interrupt();
}

void ProbeEngine::cancel(ProbeId id, std::string_view why) {
  State& s = *state_;
  if (s.tracer && s.tracer->cancel(id)) return;
  if (const auto found = s.open.find(id); found != s.open.end()) {
    found->second.run->on_interrupt(why);
    s.forget(found);
    return;
  }
  if (s.held && s.held->id() == id) {
    s.held->on_interrupt(why);
    s.held.reset();
    s.retry_at.reset();
    return;
  }
  const auto waiting = std::find_if(s.queued.begin(), s.queued.end(),
                                    [id](const State::Waiting& next) { return next.id == id; });
  if (waiting == s.queued.end()) return;
  ProbeRun(waiting->id, std::move(waiting->request), *waiting->listener).on_interrupt(why);
  s.queued.erase(waiting);
}

std::size_t ProbeEngine::unfinished() const noexcept {
  return state_->queued.size() + state_->open.size() + (state_->held ? 1 : 0) +
         (state_->tracer ? state_->tracer->holding() : 0);
}

std::size_t ProbeEngine::open() const noexcept { return state_->open.size(); }

std::size_t ProbeEngine::parallel() const noexcept {
  return std::max<std::size_t>(state_->options.parallel, 1);
}

}  // namespace curve_probe
