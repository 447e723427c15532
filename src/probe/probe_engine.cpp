// The engine's loop: start what may start, poll every open probe at once until the nearest
// deadline, hand each probe what came for it.
#include "probe/probe_engine.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "errors/fatal_stop.hpp"
#include "probe/probe_run.hpp"
#include "zmq/zmq_context.hpp"
#include "zmq/zmq_poll.hpp"

namespace curve_probe {
namespace {

// Milliseconds from now to `deadline`, rounded up so that a poll never wakes just before it.
long ms_until(ProbeClock::time_point deadline) {
  const auto left = deadline - ProbeClock::now();
  if (left <= ProbeClock::duration::zero()) return 0;
  return static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// libzmq's own default of ZMQ_MAX_SOCKETS, and a few sockets more than the probes need.
constexpr std::size_t DEFAULT_MAX_SOCKETS = 1023;
constexpr std::size_t SPARE_SOCKETS = 16;

}  // namespace

struct ProbeEngine::State {
  EngineOptions options;
  ZmqContext context = ZmqContext::create();
  std::deque<std::unique_ptr<ProbeRun>> queued;
  std::vector<std::unique_ptr<ProbeRun>> open;  // in the order they started
  ProbeId next_id = 0;
  std::vector<zmq_pollitem_t> items;
  std::vector<std::size_t> first_item;  // per open probe, where its items begin

  // Starts queued probes while there is room; true when any of them ended at once.
  bool start_waiting(ProbeListener& listener) {
    bool ended_at_once = false;
    while (!queued.empty() && open.size() < std::max<std::size_t>(options.parallel, 1)) {
      std::unique_ptr<ProbeRun> probe = std::move(queued.front());
      queued.pop_front();
      probe->start(context, listener);
      if (probe->ended()) {
        ended_at_once = true;
      } else {
        open.push_back(std::move(probe));
      }
    }
    return ended_at_once;
  }

  void drop_ended() {
    std::erase_if(open, [](const std::unique_ptr<ProbeRun>& probe) { return probe->ended(); });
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
  state_->queued.push_back(std::make_unique<ProbeRun>(id, std::move(request)));
  return id;
}

void ProbeEngine::run(ProbeListener& listener) {
  while (unfinished() > 0) step(listener);
}

void ProbeEngine::step(ProbeListener& listener, int wake_fd, long max_wait_ms) {
  State& s = *state_;
  // A probe that ended while starting is news enough for one round.
  if (s.start_waiting(listener) && s.open.empty()) return;

  s.items.clear();
  s.first_item.clear();
  std::optional<ProbeClock::time_point> nearest;
  for (const auto& probe : s.open) {
    s.first_item.push_back(s.items.size());
    probe->add_poll_items(s.items);
    if (const auto deadline = probe->next_deadline()) {
      nearest = nearest ? std::min(*nearest, *deadline) : *deadline;
    }
  }
  if (wake_fd >= 0) s.items.push_back({nullptr, wake_fd, ZMQ_POLLIN, 0});
  if (s.items.empty()) return;

  long timeout_ms = nearest ? ms_until(*nearest) : -1;
  if (max_wait_ms >= 0 && (timeout_ms < 0 || max_wait_ms < timeout_ms)) timeout_ms = max_wait_ms;
  if (auto polled = poll(s.items, timeout_ms); !polled) {
    // A signal is no failure: the caller looks at what it means and comes back.
    if (polled.error().kind() == ZmqErrorKind::Eintr) return;
    fatal_stop("polling the socket failed: " + polled.error().text());
  }
  for (std::size_t i = 0; i < s.open.size(); ++i) {
    s.open[i]->handle(&s.items[s.first_item[i]], listener);
  }
  s.drop_ended();
}

void ProbeEngine::interrupt(ProbeListener& listener, std::string_view why) {
  State& s = *state_;
  for (const auto& probe : s.open)
    probe->cut_short(listener, Reason::Interrupted, std::string(why));
  s.open.clear();
  while (!s.queued.empty()) {
    s.queued.front()->cut_short(listener, Reason::Interrupted, std::string(why));
    s.queued.pop_front();
  }
}

std::size_t ProbeEngine::unfinished() const noexcept {
  return state_->queued.size() + state_->open.size();
}

std::size_t ProbeEngine::open() const noexcept { return state_->open.size(); }

std::size_t ProbeEngine::parallel() const noexcept {
  return std::max<std::size_t>(state_->options.parallel, 1);
}

}  // namespace curve_probe
