// Holding back the ends of the probes to trace, and running their traces.
#include "probe/engine/path_tracer.hpp"

#include <sys/epoll.h>

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "posix/epoll.hpp"
#include "probe/address/socket_address.hpp"
#include "probe/engine/forwarding_listener.hpp"
#include "probe/path/path_trace.hpp"

namespace curve_probe {

// Stands between a probe and its listener, so that an end worth tracing arrives only once its path
// is known. Handoffs pass calls straight on, but give the finish to the shared state, which
// reports it at once or queues it. Queued ends move into a bounded set of running traces that
// share one epoll set and one SYN clock. Nothing here runs by itself: the caller waits on fd()
// until next_deadline(), then calls advance().
bool wants_trace(const ProbeOutcome& outcome) noexcept {
  return !outcome.fault &&
         (outcome.reason == Reason::TcpTimeout || outcome.reason == Reason::Unreachable ||
          outcome.reason == Reason::Rejected);
}

struct PathTracer::State {
  explicit State(Epoll set) : events(std::move(set)) {}

  // A probe's end on its way to its listener: held while its trace waits or runs.
  struct Held {
    ProbeId id = 0;
    ProbeListener* listener = nullptr;
    ProbeOutcome outcome;
    std::string host;
    std::uint16_t port = 0;
    TraceSettings settings;
    Clock::time_point deadline = Clock::time_point::max();
    std::optional<PathTrace> trace;  // once running
  };

  // Passes everything on, but a finish that wants a trace, which it hands to the tracer.
  class Handoff final : public ForwardingListener {
   public:
    Handoff(State& state, ProbeListener& inner, const ProbeRequest& request)
        : ForwardingListener(&inner), state_(state), inner_(inner), request_(request) {}

    void finished(ProbeId id, const ProbeOutcome& outcome) override {
      state_.finished(id, inner_, request_, outcome);
    }

   private:
    State& state_;
    ProbeListener& inner_;
    // A copy, since the engine moves its own request into its queue right after listener_for()
    // returns.
    ProbeRequest request_;
  };

  // Declared before the traces that are started with it, so it is destroyed after them.
  Epoll events;
  std::map<ProbeId, std::unique_ptr<Handoff>> handoffs;  // probes not yet ended
  std::vector<ProbeId> ended_handoffs;                   // to be let go of, out of their calls
  std::deque<Held> waiting;
  std::map<std::uint64_t, Held> running;  // by their key bases' number, which never repeats
  std::uint64_t next_slot = 0;
  Clock::time_point next_syn{};
  std::uint64_t last_sender = 0;  // the slot that sent the last SYN: the next turn is the next's

  void finished(ProbeId id, ProbeListener& inner, const ProbeRequest& request,
                const ProbeOutcome& outcome) {
    // Only noted here: erasing now would destroy the handoff whose finished() is still running,
    // and the request read below with it.
    ended_handoffs.push_back(id);
    ProbeOutcome traced = outcome;
    traced.trace_asked = true;
    if (!wants_trace(outcome)) {
      inner.finished(id, traced);
      return;
    }
    Held held{id, &inner, std::move(traced),        request.target.zmq_ip,
              0,  {},     Clock::time_point::max(), std::nullopt};
    held.port = parse_port(request.target.zmq_port).value_or(0);
    held.settings.hops = request.settings.trace_hops;
    if (const auto& limit = request.settings.trace_limit) {
      const auto used = std::chrono::microseconds(outcome.elapsed_us);
      // The limit covers the probe and its trace together: with 5 s allowed and 3 s used, 2 s
      // remain. With nothing left the deadline is now, and the next advance() reports the end
      // untraced.
      held.deadline = Clock::now() + std::max(std::chrono::microseconds(0), *limit - used);
    }
    waiting.push_back(std::move(held));
  }

  void report(Held& held) {
    held.outcome.path = held.trace ? held.trace->path() : TracedPath{};
    // An end whose turn never came still carries a path, naming its target and marked cut short.
    if (!held.trace) {
      held.outcome.path->destination = held.host;
      held.outcome.path->port = held.port;
      held.outcome.path->cut_short = true;
    }
    held.listener->finished(held.id, held.outcome);
  }

  void start_waiting(Clock::time_point now) {
    while (!waiting.empty() && running.size() < TRACES_AT_ONCE) {
      Held held = std::move(waiting.front());
      waiting.pop_front();
      if (held.deadline <= now) {
        report(held);
        continue;
      }
      const std::uint64_t slot = next_slot++;
      // Slot n owns the keys from n * KEYS_PER_TRACE up to the next slot's first, so take_news()
      // gets the slot back by dividing. Slots are not reused, so a late event cannot reach another
      // trace.
      held.trace = PathTrace::start(held.host, held.port, held.settings, held.deadline, events,
                                    slot * PathTrace::KEYS_PER_TRACE);
      // A trace may be over as soon as it starts; it then takes no place in `running`, and the
      // next in the queue is tried.
      if (held.trace->done()) {
        report(held);
        continue;
      }
      running.emplace(slot, std::move(held));
    }
  }

  Status<EngineError> take_news(Clock::time_point now) {
    std::array<epoll_event, 64> room{};
    // A bounded number of rounds: a full batch may leave more behind, which the next wait sees.
    for (int round = 0; round < 8; ++round) {
      // Timeout 0 only collects what is there; the waiting is done by the engine on fd().
      auto ready = events.wait(room, 0);
      if (!ready) return Err{EngineError{EngineStep::WaitingOnTraceSockets, ready.error().text()}};
      for (const epoll_event& event : ready.value()) {
        const auto found = running.find(event.data.u64 / PathTrace::KEYS_PER_TRACE);
        if (found != running.end())
          found->second.trace->on_ready(event.data.u64, event.events, now);
      }
      if (ready.value().size() < room.size()) break;
    }
    return Unit{};
  }

  // The next trace in turn with a SYN to send, after the last that sent one.
  PathTrace* next_sender() {
    // Turns go round by slot: with 2, 5 and 9 running and 5 the last sender, the first pass tries
    // 9 and the second 2, then 5. This works even if slot 5 has ended since.
    auto after = running.upper_bound(last_sender);
    for (int pass = 0; pass < 2; ++pass) {
      for (auto it = pass == 0 ? after : running.begin(); it != (pass == 0 ? running.end() : after);
           ++it) {
        if (it->second.trace->wants_to_send()) {
          last_sender = it->first;
          return &*it->second.trace;
        }
      }
    }
    return nullptr;
  }

  bool any_sender() const {
    return std::any_of(running.begin(), running.end(),
                       [](const auto& entry) { return entry.second.trace->wants_to_send(); });
  }

  void send_paced(Clock::time_point now) {
    // No more than one SYN is owed for a time when nothing was sent.
    if (next_syn + TRACE_SYN_GAP < now) next_syn = now;
    // next_syn moves by whole gaps, not from now, so a late call does not slow the pace: a SYN due
    // 0.6 ms ago goes out, and the next is due in 0.4 ms.
    while (next_syn <= now) {
      PathTrace* sender = next_sender();
      if (sender == nullptr) break;
      sender->send_next(now);
      next_syn += TRACE_SYN_GAP;
    }
  }

  void end_done(Clock::time_point now) {
    for (auto it = running.begin(); it != running.end();) {
      PathTrace& trace = *it->second.trace;
      // Reaching a deadline need not end the trace, so done() is asked again below.
      if (!trace.done() && trace.next_deadline() <= now) trace.on_deadline(now);
      if (trace.done()) {
        // Taken out of the map before report(), so holding() no longer counts it when its listener
        // hears of the end.
        Held held = std::move(it->second);
        it = running.erase(it);
        report(held);
      } else {
        ++it;
      }
    }
  }

  void let_go_of_ended() {
    for (const ProbeId id : std::exchange(ended_handoffs, {})) handoffs.erase(id);
  }
};

Result<std::unique_ptr<PathTracer>, EngineError> PathTracer::create() {
  auto created = Epoll::create();
  if (!created) return Err{EngineError{EngineStep::CreatingTraceEventSet, created.error().text()}};
  // The constructor is private, out of reach of std::make_unique.
  return std::unique_ptr<PathTracer>(new PathTracer(std::move(created).value()));
}

PathTracer::PathTracer(Epoll events) : state_(std::make_unique<State>(std::move(events))) {}

// Defined here because unique_ptr needs the complete State to delete it, and the header only
// declares it.
PathTracer::~PathTracer() = default;

ProbeListener& PathTracer::listener_for(ProbeId id, ProbeListener& listener,
                                        const ProbeRequest& request) {
  state_->let_go_of_ended();
  auto& handoff = state_->handoffs[id];
  handoff = std::make_unique<State::Handoff>(*state_, listener, request);
  return *handoff;
}

int PathTracer::fd() const noexcept { return state_->events.fd(); }

std::optional<PathTracer::Clock::time_point> PathTracer::next_deadline() const noexcept {
  const State& s = *state_;
  // A queued end with a free slot can start at once, so the caller should not wait.
  if (!s.waiting.empty() && s.running.size() < TRACES_AT_ONCE) return Clock::now();
  std::optional<Clock::time_point> next;
  auto sooner = [&next](Clock::time_point at) { next = next ? std::min(*next, at) : at; };
  for (const auto& [slot, held] : s.running) sooner(held.trace->next_deadline());
  // Counted only while a trace wants to send; otherwise a next_syn already past would keep the
  // caller's wait at zero.
  if (s.any_sender()) sooner(s.next_syn);
  for (const State::Held& held : s.waiting) {
    if (held.deadline != Clock::time_point::max()) sooner(held.deadline);
  }
  return next;
}

Status<EngineError> PathTracer::advance(Clock::time_point now) {
  State& s = *state_;
  s.let_go_of_ended();
  // Those whose time ran out while they waited their turn end first, with nothing traced.
  for (auto it = s.waiting.begin(); it != s.waiting.end();) {
    // start_waiting() looks at the queue only while a slot is free; this pass ends expired entries
    // even when all 32 are taken.
    if (it->deadline <= now) {
      State::Held held = std::move(*it);
      it = s.waiting.erase(it);
      s.report(held);
    } else {
      ++it;
    }
  }
  // News comes before end_done(), so an answer already received counts before a deadline is
  // applied. An error is kept until the other steps are done.
  auto taken = s.take_news(now);
  s.start_waiting(now);
  s.send_paced(now);
  s.end_done(now);
  // Fills the slots end_done() has just freed, and lets the new traces send if a SYN is still due.
  s.start_waiting(now);
  s.send_paced(now);
  return taken;
}

void PathTracer::interrupt() {
  State& s = *state_;
  for (auto& [slot, held] : s.running) {
    // Must come before report(), which takes the path from the trace as it then stands.
    held.trace->cut_short();
    s.report(held);
  }
  s.running.clear();
  while (!s.waiting.empty()) {
    State::Held held = std::move(s.waiting.front());
    s.waiting.pop_front();
    s.report(held);
  }
}

bool PathTracer::cancel(ProbeId id) {
  State& s = *state_;
  // Running traces are keyed by slot, not probe id, hence the walk.
  for (auto it = s.running.begin(); it != s.running.end(); ++it) {
    if (it->second.id != id) continue;
    State::Held held = std::move(it->second);
    s.running.erase(it);
    held.trace->cut_short();
    s.report(held);
    return true;
  }
  const auto waiting = std::find_if(s.waiting.begin(), s.waiting.end(),
                                    [id](const State::Held& held) { return held.id == id; });
  // False also for a probe that has not ended yet; the engine's cancel() then looks among its own
  // probes.
  if (waiting == s.waiting.end()) return false;
  State::Held held = std::move(*waiting);
  s.waiting.erase(waiting);
  s.report(held);
  return true;
}

// The engine adds this to unfinished(), so its run() goes on until the last held end is reported.
std::size_t PathTracer::holding() const noexcept {
  return state_->waiting.size() + state_->running.size();
}

}  // namespace curve_probe
