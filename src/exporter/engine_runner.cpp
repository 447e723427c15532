// The engines' threads and the hand-over of probes and outcomes.
#include "exporter/engine_runner.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "errors/fatal_stop.hpp"
#include "posix/epoll.hpp"
#include "posix/event_fd.hpp"
#include "posix/heap_trim.hpp"
#include "probe/engine/forwarding_listener.hpp"
#include "report/engine_error_text.hpp"
#include "report/probe_narrator.hpp"

namespace curve_probe::exporter {
namespace {

// One start() waiting for its outcome, and the listener of its probe: the transcript hears each
// step, the waiter the outcome, which it hands to its `done`.
class Waiter final : public ForwardingListener {
 public:
  // The probes added to the engine and not yet finished, each by its waiter.
  using InFlight = std::map<const Waiter*, std::shared_ptr<Waiter>>;

  ProbeRequest request;
  std::optional<ProbeNarrator> transcript;
  std::vector<std::string> lines;  // the transcript's
  int client_fd = -1;              // watched for its hang-up while the probe runs
  Epoll* hang_ups = nullptr;       // watching client_fd, while the probe runs
  bool abandoned = false;          // the client hung up: the probe was cancelled for it
  ProbeRunner::Done done;
  // Called once the outcome is known, before `done`.
  std::function<void()> on_done;

  // Added to the engine: `in_flight` holds it until its probe has finished.
  void add_to(ProbeEngine& engine, InFlight& in_flight, std::shared_ptr<Waiter> self) {
    in_flight_ = &in_flight;
    in_flight.emplace(this, std::move(self));
    id_ = engine.add(std::move(request), *this);
  }

  // Watches the client's socket in `set` until the probe has finished. Without a watch (the set
  // cannot take one: ENOMEM, ENOSPC) the probe runs its course as it would have.
  void watch_client(Epoll& set) {
    if (client_fd < 0) return;
    // Hang-up only: the start of a next request on the same connection is no reason to wake.
    if (set.add(client_fd, EPOLLRDHUP, reinterpret_cast<std::uintptr_t>(this))) hang_ups = &set;
  }

  // The client hung up: its probe ends now, on the engine's thread.
  void cancel(ProbeEngine& engine) {
    abandoned = true;
    engine.cancel(id_, "the client went away");
  }

  // Hands the result on, once.
  void finish(ProbeResult run) {
    if (on_done) on_done();
    on_done = nullptr;
    ProbeRunner::Done to = std::move(done);
    done = nullptr;
    if (!to) return;
    if (abandoned) {
      to(std::nullopt);
    } else {
      to(std::move(run));
    }
  }

  void finished(ProbeId id, const ProbeOutcome& outcome) override {
    ProbeResult run{outcome, {}};
    if (transcript) {
      ForwardingListener::finished(id, outcome);
      run.transcript = std::move(lines);
    }
    // The client's socket is still open, as its waiter has not returned: its number is no
    // other's yet.
    if (hang_ups != nullptr) (void)hang_ups->remove(client_fd);
    hang_ups = nullptr;
    // The last use of the engine's share of this waiter.
    const std::shared_ptr<Waiter> self = std::move(in_flight_->at(this));
    in_flight_->erase(this);
    finish(std::move(run));
  }

 private:
  InFlight* in_flight_ = nullptr;
  ProbeId id_ = 0;
};

// Every waiter still in flight gets `outcome`.
void fail_all(Waiter::InFlight& in_flight, const ProbeOutcome& outcome) {
  for (auto& [key, waiter] : in_flight) {
    if (waiter->hang_ups != nullptr) (void)waiter->hang_ups->remove(waiter->client_fd);
    waiter->finish(ProbeResult{outcome, {}});
  }
  in_flight.clear();
}

}  // namespace

ProbeOutcome outcome_without_probe(Reason reason, std::string_view context) {
  ProbeOutcome outcome;
  outcome.reason = reason;
  outcome.detail_context = std::string(context);
  outcome.cut_short = true;
  return outcome;
}

namespace {

// The exporter cannot probe without it: a fatal stop at start-up, before any request.
EventFd new_wake() {
  auto made = EventFd::create();
  if (!made) fatal_stop("making the engine's eventfd failed: " + made.error().text());
  return std::move(made).value();
}

// Probes under way on one engine before the next one is given any: a trickle of probes (a
// Prometheus scraping its targets one at a time, now and then two at once) wakes one engine's
// threads (the engine's, libzmq's I/O thread and its reaper) rather than each engine's in turn,
// and every wake-up of an idle thread costs more than the crypto of a probe's handshake. Past it,
// under load, the probes spread over every engine as the fewest under way choose.
constexpr std::size_t ENGINE_FILL = 4;

// The key of the wake-up in the set of what the engine's thread watches besides its probes; a
// client socket's is its waiter's address.
constexpr std::uint64_t WAKE_KEY = 0;

// The eventfd, and the clients' sockets as their probes are added.
Epoll new_watch(const EventFd& wakeup) {
  auto made = Epoll::create();
  if (!made) fatal_stop("making the engine's epoll set failed: " + made.error().text());
  if (auto added = made.value().add(wakeup.fd(), EPOLLIN, WAKE_KEY); !added) {
    fatal_stop("watching the engine's eventfd failed: " + added.error().text());
  }
  return std::move(made).value();
}

// One engine on a thread of its own, with its own context and I/O thread, fed from its queue.
class EngineLane {
 public:
  // `trim`: shared by every lane, as the heap is.
  EngineLane(EngineOptions options, HeapTrim& trim)
      : options_(options), wakeup_(new_wake()), watch_(new_watch(wakeup_)), trim_(trim) {}
  // Joins its thread whatever ended the runner: a lane left joinable is std::terminate, as when
  // a later lane's thread fails to start and the runner's construction unwinds.
  ~EngineLane() {
    ask_to_stop("the exporter stopped");
    join();
  }
  EngineLane(const EngineLane&) = delete;
  EngineLane& operator=(const EngineLane&) = delete;

  void start(std::size_t index) {
    thread_ = std::thread([this, index] {
      // Named so that a per-thread view (top -H, perf) tells the engines apart; a name that does
      // not fit (15 bytes at most) is no fault.
      (void)pthread_setname_np(pthread_self(), ("probe-engine-" + std::to_string(index)).c_str());
      run_engine();
    });
  }

  // The probes handed to this lane and not yet finished.
  std::size_t load() const noexcept { return load_.load(std::memory_order_relaxed); }

  // Queues `waiter`; an outcome without a probe where the lane takes no more.
  std::optional<ProbeOutcome> add(std::shared_ptr<Waiter> waiter) {
    {
      const std::lock_guard lock(mutex_);
      if (ended_ || stop_why_) {
        return failure_ ? outcome_without_probe(Reason::InternalError, *failure_)
                        : outcome_without_probe(Reason::Interrupted, stop_why_.value_or(""));
      }
      load_.fetch_add(1, std::memory_order_relaxed);
      waiter->on_done = [this] {
        load_.fetch_sub(1, std::memory_order_relaxed);
        ++ended_since_look_;
      };
      incoming_.push_back(std::move(waiter));
    }
    wake();
    return std::nullopt;
  }

  // Asks the thread to stop (the first reason wins) without waiting for it.
  void ask_to_stop(std::string_view why) {
    {
      const std::lock_guard lock(mutex_);
      if (!stop_why_) stop_why_ = std::string(why);
    }
    wake();
  }

  void join() {
    if (thread_.joinable()) thread_.join();
  }

  std::optional<std::string> failure() const {
    const std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  void wake() const {
    // Fails only on a fault of ours (EBADF, EINVAL): nothing to do about it here.
    (void)wakeup_.signal();
  }

  void run_engine();
  void loop(ProbeEngine& engine, Waiter::InFlight& in_flight);
  // Cancels the probes whose clients hung up, as the set reports them now.
  void take_hang_ups(ProbeEngine& engine, const Waiter::InFlight& in_flight);

  EngineOptions options_;
  EventFd wakeup_;
  Epoll watch_;  // the wake-up and the clients' sockets: the engine waits on it as on one
  std::thread thread_;
  std::atomic<std::size_t> load_{0};
  HeapTrim& trim_;
  std::size_t ended_since_look_ = 0;  // probes ended on the thread since the last round's end

  mutable std::mutex mutex_;  // guards the four below
  std::deque<std::shared_ptr<Waiter>> incoming_;
  std::optional<std::string> stop_why_;  // shutdown asked for
  bool ended_ = false;                   // the thread takes no more probes
  std::optional<std::string> failure_;
};

void EngineLane::take_hang_ups(ProbeEngine& engine, const Waiter::InFlight& in_flight) {
  std::array<epoll_event, 64> room{};
  auto came = watch_.wait(room, 0);
  if (!came) fatal_stop("waiting on the clients' sockets failed: " + came.error().text());
  for (const epoll_event& event : came.value()) {
    if (event.data.u64 == WAKE_KEY) continue;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the key is a waiter's address, made so above.
    const auto* waiter = reinterpret_cast<const Waiter*>(event.data.u64);
    // Ended already by a cancel earlier in this round.
    if (const auto found = in_flight.find(waiter); found != in_flight.end()) {
      found->second->cancel(engine);
    }
  }
}

void EngineLane::loop(ProbeEngine& engine, Waiter::InFlight& in_flight) {
  // The queue, the eventfd and the clients' sockets are looked at only when the set that watches
  // the last two was ready: a round that only handed the probes what came costs no system call
  // of this loop's own.
  bool woken = true;
  while (true) {
    std::optional<std::string> why;
    if (woken) {
      // As signal(): fails only on a fault of ours; the queue below is read either way.
      (void)wakeup_.drain();
      std::deque<std::shared_ptr<Waiter>> taken;
      {
        const std::lock_guard lock(mutex_);
        taken.swap(incoming_);
        why = stop_why_;
      }
      for (std::shared_ptr<Waiter>& waiter : taken) {
        Waiter& added = *waiter;
        added.watch_client(watch_);
        added.add_to(engine, in_flight, std::move(waiter));
      }
    }
    if (why) {
      engine.interrupt(*why);
      return;
    }
    auto stepped = engine.step(watch_.fd(), -1);
    if (!stepped) fatal_stop(engine_error_message(stepped.error()), stepped.error().where);
    woken = stepped.value();
    if (woken) take_hang_ups(engine, in_flight);
    if (const std::size_t ended = std::exchange(ended_since_look_, 0); ended > 0) {
      (void)trim_.work_ended(ended);
    }
  }
}

void EngineLane::run_engine() {
  Waiter::InFlight in_flight;
  std::optional<std::string> failure;
  try {
    ProbeEngine engine(options_);
    loop(engine, in_flight);
  } catch (const FatalStop& stop) {
    failure = stop.message();
  }
  std::deque<std::shared_ptr<Waiter>> left;
  std::optional<std::string> why;
  {
    const std::lock_guard lock(mutex_);
    failure_ = failure;
    ended_ = true;
    left.swap(incoming_);
    why = stop_why_;
  }
  const ProbeOutcome outcome =
      failure ? outcome_without_probe(Reason::InternalError, *failure)
              : outcome_without_probe(Reason::Interrupted, why.value_or(std::string{}));
  fail_all(in_flight, outcome);
  for (const auto& waiter : left) waiter->finish(ProbeResult{outcome, {}});
}

}  // namespace

struct EngineRunner::State {
  // A burst of probes leaves the heap's free space resident until it is used again, which in a
  // long-running exporter may be never: handed back as a pool run hands it back, once a few MiB
  // of it are resident, so that a trickle of probes pays for no trim.
  HeapTrim trim{HEAP_TRIM_FREE_BYTES, HEAP_TRIM_LOOK_EVERY};
  std::vector<std::unique_ptr<EngineLane>> lanes;
  std::mutex mutex;  // guards `joined`
  bool joined = false;
};

EngineRunner::EngineRunner(EngineOptions options, std::size_t engines)
    : state_(std::make_unique<State>()) {
  const std::size_t count = std::max<std::size_t>(engines, 1);
  for (std::size_t i = 0; i < count; ++i) {
    state_->lanes.push_back(std::make_unique<EngineLane>(options, state_->trim));
  }
  for (std::size_t i = 0; i < count; ++i) state_->lanes[i]->start(i);
}

EngineRunner::~EngineRunner() { shutdown("the exporter stopped"); }

void EngineRunner::start(ProbeRequest request, std::optional<InputNames> transcript, int client_fd,
                         Done done) {
  auto waiter = std::make_shared<Waiter>();
  waiter->done = std::move(done);
  waiter->request = std::move(request);
  waiter->client_fd = client_fd;
  if (transcript) {
    // The waiter outlives its narrator, which it holds.
    waiter->transcript.emplace(
        [lines = &waiter->lines](std::string line) { lines->push_back(std::move(line)); },
        std::move(*transcript),
        NarrationOptions{NarrationVoice::Transcript, /*progress=*/true, /*explain=*/true});
    waiter->forward_to(&*waiter->transcript);
  }
  // The first engine with room under ENGINE_FILL; where none has, the one with the fewest probes
  // under way (a probe's time is mostly waiting, so that keeps every engine's threads about as
  // busy under load).
  EngineLane* lane = nullptr;
  for (const auto& other : state_->lanes) {
    if (other->load() < ENGINE_FILL) {
      lane = other.get();
      break;
    }
  }
  if (lane == nullptr) {
    lane = state_->lanes.front().get();
    for (const auto& other : state_->lanes) {
      if (other->load() < lane->load()) lane = other.get();
    }
  }
  // Outside every lock: `done` may start another probe.
  if (auto refused = lane->add(waiter)) waiter->finish(ProbeResult{std::move(*refused), {}});
}

void EngineRunner::shutdown(std::string_view why) {
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->joined) return;
    state_->joined = true;
  }
  // Every engine is told first, so that they all end their probes at once.
  for (const auto& lane : state_->lanes) lane->ask_to_stop(why);
  for (const auto& lane : state_->lanes) lane->join();
}

std::optional<std::string> EngineRunner::failure() const {
  for (const auto& lane : state_->lanes) {
    if (auto failed = lane->failure()) return failed;
  }
  return std::nullopt;
}

}  // namespace curve_probe::exporter
