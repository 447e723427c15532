// The engine's loop: start what may start, wait on every open probe at once until the nearest
// deadline, hand what came to the probes it came for and to those whose time is up.
#include "probe/probe_engine.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "errors/fatal_stop.hpp"
#include "probe/probe_run.hpp"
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

// What the event set reports: the probe's id and which of its items woke.
constexpr std::uint64_t ROLES = 4;
// The plain descriptor of a name look-up or of a look at the wire.
constexpr std::uint64_t WIRE_ROLE = 3;
constexpr std::uint64_t WAKE_KEY = ~std::uint64_t{0};

ZmqEventSet new_event_set() {
  auto created = ZmqEventSet::create();
  if (!created) fatal_stop("creating the event set failed: " + created.error());
  return std::move(created).value();
}

short input_of(void* socket) {
  const auto events = ZmqEventSet::events_of(socket);
  if (!events) fatal_stop("reading the socket's events failed: " + events.error().text());
  return static_cast<short>(events.value() & ZMQ_POLLIN);
}

}  // namespace

struct ProbeEngine::State {
  // One open probe and what the event set watches of it.
  struct Open {
    std::unique_ptr<ProbeRun> run;
    std::array<int, 2> socket_fds{-1, -1};  // ZMQ_FD of its socket and of its monitor
    // Since the socket's ZMQ_EVENTS were last read: libzmq signalled it, or a read left
    // something queued. A socket neither signalled nor read from has nothing new.
    std::array<bool, 2> stirred{true, true};
    zmq_pollitem_t wire{nullptr, -1, 0, 0};  // the look at the wire's descriptor, as watched
    short wire_revents = 0;                  // what the last wait reported for it
    std::optional<ProbeClock::time_point> deadline;  // as filed in `deadlines`
    bool due = false;                                // in `due`
  };

  EngineOptions options;
  ZmqContext context = ZmqContext::create();
  ZmqEventSet events = new_event_set();
  int wake_fd = -1;  // watched as WAKE_KEY
  ProbeId next_id = 0;
  // Requests only: a probe's state is made when it starts, so that a long queue costs little.
  std::deque<std::pair<ProbeId, ProbeRequest>> queued;
  std::map<ProbeId, Open> open;  // ids grow in the order the probes start
  std::set<std::pair<ProbeClock::time_point, ProbeId>> deadlines;
  std::vector<ProbeId> due;  // to be handed what they hold, or to look at their time
  std::vector<zmq_pollitem_t> items;
  // The next probe to start, where it found no room for its sockets, and when it tries again.
  std::unique_ptr<ProbeRun> held;
  std::optional<ProbeClock::time_point> retry_at;

  // Starts queued probes while there is room; true when any of them ended at once.
  bool start_waiting(ProbeListener& listener) {
    bool ended_at_once = false;
    if (retry_at && ProbeClock::now() < *retry_at) return false;
    retry_at.reset();
    while ((held || !queued.empty()) && open.size() < std::max<std::size_t>(options.parallel, 1)) {
      std::unique_ptr<ProbeRun> probe = std::move(held);
      if (!probe) {
        probe = std::make_unique<ProbeRun>(queued.front().first, std::move(queued.front().second));
        queued.pop_front();
      }
      if (!probe->start(context, listener)) {
        // libzmq has not yet reaped enough of the sockets of ended probes.
        held = std::move(probe);
        retry_at = ProbeClock::now() + ROOM_WAIT;
        break;
      }
      if (probe->ended()) {
        ended_at_once = true;
        continue;
      }
      const ProbeId id = probe->id();
      Open& started = open.emplace(id, Open{}).first->second;
      started.run = std::move(probe);
      items.clear();
      started.run->add_poll_items(items);
      std::size_t socket = 0;
      for (const zmq_pollitem_t& item : items) {
        if (item.socket == nullptr) continue;
        auto added = events.add_socket(item.socket, id * ROLES + socket);
        if (!added) fatal_stop("watching the socket failed: " + added.error());
        started.socket_fds.at(socket++) = added.value();
      }
      look_again(id, started, {true, true});
    }
    return ended_at_once;
  }

  // After the probe has been started, or has read from the sockets marked in `read`: what it
  // now waits for and until when.
  void look_again(ProbeId id, Open& probe, std::array<bool, 2> read) {
    items.clear();
    probe.run->add_poll_items(items);
    zmq_pollitem_t wire{nullptr, -1, 0, 0};
    std::size_t socket = 0;
    for (const zmq_pollitem_t& item : items) {
      if (item.socket == nullptr) {
        wire = item;
        continue;
      }
      // What a read (or the set-up) left queued raises no signal: look at it now.
      bool& stirred = probe.stirred.at(socket);
      if (read.at(socket++)) stirred = input_of(item.socket) != 0;
      if (stirred) mark_due(probe, id);
    }
    watch_wire(id, probe, wire);
    const std::optional<ProbeClock::time_point> next = probe.run->next_deadline();
    if (next != probe.deadline) {
      if (probe.deadline) deadlines.erase({*probe.deadline, id});
      if (next) deadlines.emplace(*next, id);
      probe.deadline = next;
    }
  }

  void watch_wire(ProbeId id, Open& probe, const zmq_pollitem_t& wire) {
    if (wire.fd == probe.wire.fd && wire.events == probe.wire.events) return;
    // A look that ended has closed its descriptor, and the number may be another's by now.
    if (probe.wire.fd >= 0 && wire.fd != probe.wire.fd) events.remove(probe.wire.fd);
    if (wire.fd >= 0) {
      auto watched = events.watch(wire.fd, wire.events, id * ROLES + WIRE_ROLE);
      if (!watched) fatal_stop("watching the connection failed: " + watched.error());
    }
    probe.wire = wire;
    probe.wire_revents = 0;
  }

  void mark_due(Open& probe, ProbeId id) {
    if (probe.due) return;
    probe.due = true;
    due.push_back(id);
  }

  void take(const ReadyKey& ready) {
    if (ready.key == WAKE_KEY) return;
    const auto found = open.find(ready.key / ROLES);
    if (found == open.end()) return;  // a probe that has ended since
    const std::uint64_t role = ready.key % ROLES;
    if (role == WIRE_ROLE) {
      found->second.wire_revents = ready.revents;
    } else {
      found->second.stirred.at(role) = true;
    }
    mark_due(found->second, found->first);
  }

  void handle_due(ProbeListener& listener) {
    const ProbeClock::time_point now = ProbeClock::now();
    for (auto it = deadlines.begin(); it != deadlines.end() && it->first <= now; ++it) {
      mark_due(open.at(it->second), it->second);
    }
    std::vector<ProbeId> handing = std::exchange(due, {});
    std::sort(handing.begin(), handing.end());  // as they started, as one poll would have them
    for (const ProbeId id : handing) {
      const auto found = open.find(id);
      if (found == open.end()) continue;
      Open& probe = found->second;
      probe.due = false;
      items.clear();
      probe.run->add_poll_items(items);
      std::array<bool, 2> read{false, false};
      std::size_t socket = 0;
      for (zmq_pollitem_t& item : items) {
        if (item.socket != nullptr) {
          bool& stirred = probe.stirred.at(socket);
          item.revents = stirred ? input_of(item.socket) : short{0};
          stirred = false;
          read.at(socket++) = item.revents != 0;
        } else {
          item.revents = item.fd == probe.wire.fd ? probe.wire_revents : short{0};
        }
      }
      probe.wire_revents = 0;
      probe.run->handle(items.data(), listener);
      if (probe.run->sent_in_last_round()) read.at(0) = true;
      if (probe.run->ended()) {
        forget(found);
      } else {
        look_again(id, probe, read);
      }
    }
  }

  // Right after the probe has ended: its sockets closed just now, and no descriptor of this
  // thread has been made since, so their numbers are still no other watched descriptor's.
  void forget(std::map<ProbeId, Open>::iterator found) {
    Open& probe = found->second;
    for (const int fd : probe.socket_fds) {
      if (fd >= 0) events.remove(fd);
    }
    if (probe.wire.fd >= 0) events.remove(probe.wire.fd);
    if (probe.deadline) deadlines.erase({*probe.deadline, found->first});
    if (probe.due) std::erase(due, found->first);
    open.erase(found);
  }

  void watch_wake(int fd) {
    if (fd == wake_fd) return;
    if (wake_fd >= 0) events.remove(wake_fd);
    wake_fd = fd;
    if (fd < 0) return;
    auto watched = events.watch(fd, ZMQ_POLLIN, WAKE_KEY);
    if (!watched) fatal_stop("watching the wake-up descriptor failed: " + watched.error());
  }
};

ProbeEngine::ProbeEngine(EngineOptions options) : state_(std::make_unique<State>()) {
  // Before the first socket: libzmq reads the context's options when it starts its threads.
  if (options.io_threads != 1) (void)state_->context.set_option(ZMQ_IO_THREADS, options.io_threads);
  // libzmq's default of 1023 sockets would fail the probes past about 340 open at once. Twice
  // what the open probes hold: the sockets of probes just ended count until libzmq has reaped
  // them, and with nodes that answer at once new probes start faster than that.
  const int limit = zmq_ctx_get(state_->context.handle(), ZMQ_SOCKET_LIMIT);
  if (limit > static_cast<int>(SPARE_SOCKETS)) {
    const std::size_t most = (static_cast<std::size_t>(limit) - SPARE_SOCKETS) / SOCKETS_PER_PROBE;
    options.parallel = std::clamp<std::size_t>(options.parallel, 1, most);
    const std::size_t sockets = std::min(2 * options.parallel * SOCKETS_PER_PROBE + SPARE_SOCKETS,
                                         static_cast<std::size_t>(limit));
    if (sockets > DEFAULT_MAX_SOCKETS) {
      (void)state_->context.set_option(ZMQ_MAX_SOCKETS, static_cast<int>(sockets));
    }
  }
  state_->options = options;
}

// The probes' sockets close before the context they share ends.
ProbeEngine::~ProbeEngine() = default;

ProbeId ProbeEngine::add(ProbeRequest request) {
  const ProbeId id = state_->next_id++;
  state_->queued.emplace_back(id, std::move(request));
  return id;
}

void ProbeEngine::run(ProbeListener& listener) {
  while (unfinished() > 0) step(listener);
}

void ProbeEngine::step(ProbeListener& listener, int wake_fd, long max_wait_ms) {
  State& s = *state_;
  s.watch_wake(wake_fd);
  // A probe that ended while starting is news enough for one round.
  if (s.start_waiting(listener) && s.open.empty()) return;
  if (s.open.empty() && wake_fd < 0 && !s.retry_at) return;

  long timeout_ms = !s.due.empty()         ? 0
                    : !s.deadlines.empty() ? ms_until(s.deadlines.begin()->first)
                                           : -1;
  if (s.retry_at) {
    const long retry_ms = ms_until(*s.retry_at);
    timeout_ms = timeout_ms < 0 ? retry_ms : std::min(timeout_ms, retry_ms);
  }
  if (max_wait_ms >= 0 && (timeout_ms < 0 || max_wait_ms < timeout_ms)) timeout_ms = max_wait_ms;
  auto ready = s.events.wait(timeout_ms);
  if (!ready) fatal_stop("waiting on the sockets failed: " + ready.error());
  for (const ReadyKey& key : ready.value()) s.take(key);
  s.handle_due(listener);
}

void ProbeEngine::interrupt(ProbeListener& listener, std::string_view why) {
  State& s = *state_;
  while (!s.open.empty()) {
    s.open.begin()->second.run->cut_short(listener, Reason::Interrupted, std::string(why));
    s.forget(s.open.begin());
  }
  if (s.held) {
    s.held->cut_short(listener, Reason::Interrupted, std::string(why));
    s.held.reset();
    s.retry_at.reset();
  }
  while (!s.queued.empty()) {
    ProbeRun(s.queued.front().first, std::move(s.queued.front().second))
        .cut_short(listener, Reason::Interrupted, std::string(why));
    s.queued.pop_front();
  }
}

std::size_t ProbeEngine::unfinished() const noexcept {
  return state_->queued.size() + state_->open.size() + (state_->held ? 1 : 0);
}

std::size_t ProbeEngine::open() const noexcept { return state_->open.size(); }

std::size_t ProbeEngine::parallel() const noexcept {
  return std::max<std::size_t>(state_->options.parallel, 1);
}

}  // namespace curve_probe
