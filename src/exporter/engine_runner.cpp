// The engine's thread and the hand-over of probes and outcomes.
#include "exporter/engine_runner.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "errors/fatal_stop.hpp"
#include "posix/event_fd.hpp"
#include "report/probe_narrator.hpp"

namespace curve_probe::exporter {
namespace {

// One run() waiting for its outcome.
struct Waiter {
  ProbeRequest request;
  std::optional<ProbeNarrator> transcript;
  std::vector<std::string> lines;  // the transcript's
  std::mutex mutex;
  std::condition_variable done_changed;
  std::optional<ProbeResult> done;

  void finish(ProbeResult run) {
    {
      const std::lock_guard lock(mutex);
      done = std::move(run);
    }
    done_changed.notify_one();
  }
};

// Hands each report to the transcript of its probe, and the outcome to its waiter.
class Dispatcher final : public ProbeListener {
 public:
  void add(ProbeId id, std::shared_ptr<Waiter> waiter) { waiters_.emplace(id, std::move(waiter)); }

  // Every waiter still here gets `outcome`.
  void fail_all(const ProbeOutcome& outcome) {
    for (auto& [id, waiter] : waiters_) waiter->finish(ProbeResult{outcome, {}});
    waiters_.clear();
  }

  void server_key_derived(ProbeId id, std::string_view key) override {
    if (auto* t = transcript(id)) t->server_key_derived(id, key);
  }
  void connecting(ProbeId id, std::string_view endpoint) override {
    if (auto* t = transcript(id)) t->connecting(id, endpoint);
  }
  void connect_failed(ProbeId id, std::string_view error_text) override {
    if (auto* t = transcript(id)) t->connect_failed(id, error_text);
  }
  void connected(ProbeId id) override {
    if (auto* t = transcript(id)) t->connected(id);
  }
  void sent(ProbeId id) override {
    if (auto* t = transcript(id)) t->sent(id);
  }
  void send_failed(ProbeId id, std::string_view error_text) override {
    if (auto* t = transcript(id)) t->send_failed(id, error_text);
  }
  void try_started(ProbeId id, std::int32_t index, std::int64_t timeout) override {
    if (auto* t = transcript(id)) t->try_started(id, index, timeout);
  }
  void monitor_event(ProbeId id, const TimedEvent& event) override {
    if (auto* t = transcript(id)) t->monitor_event(id, event);
  }
  void wire_checked(ProbeId id, const TcpCheckResult& result, std::int64_t t_us) override {
    if (auto* t = transcript(id)) t->wire_checked(id, result, t_us);
  }
  void reply_received(ProbeId id, std::int64_t t_us) override {
    if (auto* t = transcript(id)) t->reply_received(id, t_us);
  }
  void bad_frame(ProbeId id, std::span<const std::uint8_t> frame) override {
    if (auto* t = transcript(id)) t->bad_frame(id, frame);
  }
  void try_ended(ProbeId id, std::int32_t index, bool replied) override {
    if (auto* t = transcript(id)) t->try_ended(id, index, replied);
  }
  void finished(ProbeId id, const ProbeOutcome& outcome) override {
    const auto found = waiters_.find(id);
    if (found == waiters_.end()) return;
    std::shared_ptr<Waiter> waiter = std::move(found->second);
    waiters_.erase(found);
    ProbeResult run{outcome, {}};
    if (waiter->transcript) {
      waiter->transcript->finished(id, outcome);
      run.transcript = std::move(waiter->lines);
    }
    waiter->finish(std::move(run));
  }

 private:
  ProbeNarrator* transcript(ProbeId id) {
    const auto found = waiters_.find(id);
    if (found == waiters_.end() || !found->second->transcript) return nullptr;
    return &*found->second->transcript;
  }

  std::map<ProbeId, std::shared_ptr<Waiter>> waiters_;
};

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

}  // namespace

struct EngineRunner::State {
  explicit State(EngineOptions engine_options) : options(engine_options), wakeup(new_wake()) {}

  EngineOptions options;
  EventFd wakeup;
  std::thread thread;

  mutable std::mutex mutex;  // guards the four below
  std::deque<std::shared_ptr<Waiter>> incoming;
  std::optional<std::string> stop_why;  // shutdown asked for
  bool ended = false;                   // the thread takes no more probes
  std::optional<std::string> failure;
  bool joined = false;

  void wake() const {
    // Fails only on a fault of ours (EBADF, EINVAL): nothing to do about it here.
    (void)wakeup.signal();
  }

  void run_engine();
  void loop(ProbeEngine& engine, Dispatcher& dispatcher);
};

void EngineRunner::State::loop(ProbeEngine& engine, Dispatcher& dispatcher) {
  while (true) {
    // As signal(): fails only on a fault of ours; the queue below is read either way.
    (void)wakeup.drain();
    std::deque<std::shared_ptr<Waiter>> taken;
    std::optional<std::string> why;
    {
      const std::lock_guard lock(mutex);
      taken.swap(incoming);
      why = stop_why;
    }
    for (std::shared_ptr<Waiter>& waiter : taken) {
      const ProbeId id = engine.add(std::move(waiter->request));
      dispatcher.add(id, std::move(waiter));
    }
    if (why) {
      engine.interrupt(dispatcher, *why);
      return;
    }
    engine.step(dispatcher, wakeup.fd(), -1);
  }
}

void EngineRunner::State::run_engine() {
  Dispatcher dispatcher;
  try {
    ProbeEngine engine(options);
    loop(engine, dispatcher);
  } catch (const FatalStop& stop) {
    const std::lock_guard lock(mutex);
    failure = stop.message();
  }
  std::deque<std::shared_ptr<Waiter>> left;
  std::optional<std::string> why;
  {
    const std::lock_guard lock(mutex);
    ended = true;
    left.swap(incoming);
    why = stop_why;
  }
  const ProbeOutcome outcome =
      failure ? outcome_without_probe(Reason::InternalError, *failure)
              : outcome_without_probe(Reason::Interrupted, why.value_or(std::string{}));
  dispatcher.fail_all(outcome);
  for (const auto& waiter : left) waiter->finish(ProbeResult{outcome, {}});
}

EngineRunner::EngineRunner(EngineOptions options) : state_(std::make_unique<State>(options)) {
  state_->thread = std::thread([state = state_.get()] { state->run_engine(); });
}

EngineRunner::~EngineRunner() { shutdown("the exporter stopped"); }

ProbeResult EngineRunner::run(ProbeRequest request, std::optional<InputNames> transcript) {
  auto waiter = std::make_shared<Waiter>();
  waiter->request = std::move(request);
  if (transcript) {
    // The waiter outlives its narrator, which it holds.
    waiter->transcript.emplace(
        [lines = &waiter->lines](std::string line) { lines->push_back(std::move(line)); },
        std::move(*transcript),
        NarrationOptions{NarrationVoice::Transcript, /*progress=*/true, /*explain=*/true});
  }
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->ended || state_->stop_why) {
      return ProbeResult{
          state_->failure
              ? outcome_without_probe(Reason::InternalError, *state_->failure)
              : outcome_without_probe(Reason::Interrupted, state_->stop_why.value_or("")),
          {}};
    }
    state_->incoming.push_back(waiter);
  }
  state_->wake();
  std::unique_lock lock(waiter->mutex);
  waiter->done_changed.wait(lock, [&waiter] { return waiter->done.has_value(); });
  return std::move(*waiter->done);
}

void EngineRunner::shutdown(std::string_view why) {
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->joined) return;
    state_->joined = true;
    if (!state_->stop_why) state_->stop_why = std::string(why);
  }
  state_->wake();
  state_->thread.join();
}

std::optional<std::string> EngineRunner::failure() const {
  const std::lock_guard lock(state_->mutex);
  return state_->failure;
}

}  // namespace curve_probe::exporter
