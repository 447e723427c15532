// The engine's thread and the hand-over of probes and outcomes.
#include "exporter/engine_runner.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "errors/fatal_stop.hpp"
#include "exporter/probe_transcript.hpp"

namespace curve_probe::exporter {
namespace {

// One run() waiting for its outcome, and the listener of its probe: the transcript hears each
// step, the waiter the outcome.
class Waiter final : public ProbeListener {
 public:
  // The probes added to the engine and not yet finished, each by its waiter.
  using InFlight = std::map<const Waiter*, std::shared_ptr<Waiter>>;

  ProbeRequest request;
  std::optional<ProbeTranscript> transcript;

  // Added to the engine: `in_flight` holds it until its probe has finished.
  void add_to(ProbeEngine& engine, InFlight& in_flight, std::shared_ptr<Waiter> self) {
    in_flight_ = &in_flight;
    in_flight.emplace(this, std::move(self));
    (void)engine.add(std::move(request), *this);
  }

  void finish(ProbeRun run) {
    {
      const std::lock_guard lock(mutex_);
      done_ = std::move(run);
    }
    done_changed_.notify_one();
  }

  ProbeRun wait() {
    std::unique_lock lock(mutex_);
    done_changed_.wait(lock, [this] { return done_.has_value(); });
    return std::move(*done_);
  }

  void server_key_derived(ProbeId id, std::string_view key) override {
    if (transcript) transcript->server_key_derived(id, key);
  }
  void connecting(ProbeId id, std::string_view endpoint) override {
    if (transcript) transcript->connecting(id, endpoint);
  }
  void connect_failed(ProbeId id, std::string_view error_text) override {
    if (transcript) transcript->connect_failed(id, error_text);
  }
  void connected(ProbeId id) override {
    if (transcript) transcript->connected(id);
  }
  void sent(ProbeId id) override {
    if (transcript) transcript->sent(id);
  }
  void send_failed(ProbeId id, std::string_view error_text) override {
    if (transcript) transcript->send_failed(id, error_text);
  }
  void try_started(ProbeId id, std::int32_t index, std::int64_t timeout) override {
    if (transcript) transcript->try_started(id, index, timeout);
  }
  void monitor_event(ProbeId id, const TimedEvent& event) override {
    if (transcript) transcript->monitor_event(id, event);
  }
  void reply_received(ProbeId id, std::int64_t t_us) override {
    if (transcript) transcript->reply_received(id, t_us);
  }
  void bad_frame(ProbeId id, std::span<const std::uint8_t> frame) override {
    if (transcript) transcript->bad_frame(id, frame);
  }
  void try_ended(ProbeId id, std::int32_t index, bool replied) override {
    if (transcript) transcript->try_ended(id, index, replied);
  }
  void finished(ProbeId id, const ProbeOutcome& outcome) override {
    ProbeRun run{outcome, {}};
    if (transcript) {
      transcript->finished(id, outcome);
      run.transcript = transcript->take_lines();
    }
    // The last use of the engine's share of this waiter.
    const std::shared_ptr<Waiter> self = std::move(in_flight_->at(this));
    in_flight_->erase(this);
    finish(std::move(run));
  }

 private:
  InFlight* in_flight_ = nullptr;
  std::mutex mutex_;
  std::condition_variable done_changed_;
  std::optional<ProbeRun> done_;
};

// Every waiter still in flight gets `outcome`.
void fail_all(Waiter::InFlight& in_flight, const ProbeOutcome& outcome) {
  for (auto& [key, waiter] : in_flight) waiter->finish(ProbeRun{outcome, {}});
  in_flight.clear();
}

}  // namespace

ProbeOutcome outcome_without_probe(Reason reason, std::string_view context) {
  ProbeOutcome outcome;
  outcome.reason = reason;
  outcome.detail = reason_detail(reason, context);
  outcome.cut_short = true;
  return outcome;
}

struct EngineRunner::State {
  EngineOptions options;
  int wake_fd = -1;
  std::thread thread;

  mutable std::mutex mutex;  // guards the four below
  std::deque<std::shared_ptr<Waiter>> incoming;
  std::optional<std::string> stop_why;  // shutdown asked for
  bool ended = false;                   // the thread takes no more probes
  std::optional<std::string> failure;
  bool joined = false;

  void wake() const {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
  }

  void run_engine();
  void loop(ProbeEngine& engine, Waiter::InFlight& in_flight);
};

void EngineRunner::State::loop(ProbeEngine& engine, Waiter::InFlight& in_flight) {
  while (true) {
    std::uint64_t count = 0;
    (void)!::read(wake_fd, &count, sizeof count);
    std::deque<std::shared_ptr<Waiter>> taken;
    std::optional<std::string> why;
    {
      const std::lock_guard lock(mutex);
      taken.swap(incoming);
      why = stop_why;
    }
    for (std::shared_ptr<Waiter>& waiter : taken) {
      Waiter& added = *waiter;
      added.add_to(engine, in_flight, std::move(waiter));
    }
    if (why) {
      engine.interrupt(*why);
      return;
    }
    engine.step(wake_fd, -1);
  }
}

void EngineRunner::State::run_engine() {
  Waiter::InFlight in_flight;
  try {
    ProbeEngine engine(options);
    loop(engine, in_flight);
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
  fail_all(in_flight, outcome);
  for (const auto& waiter : left) waiter->finish(ProbeRun{outcome, {}});
}

EngineRunner::EngineRunner(EngineOptions options) : state_(std::make_unique<State>()) {
  state_->options = options;
  state_->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state_->wake_fd < 0) fatal_stop("making the engine's eventfd failed");
  state_->thread = std::thread([state = state_.get()] { state->run_engine(); });
}

EngineRunner::~EngineRunner() {
  shutdown("the exporter stopped");
  ::close(state_->wake_fd);
}

ProbeRun EngineRunner::run(ProbeRequest request, bool transcript) {
  auto waiter = std::make_shared<Waiter>();
  waiter->request = std::move(request);
  if (transcript) waiter->transcript.emplace();
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->ended || state_->stop_why) {
      return ProbeRun{
          state_->failure
              ? outcome_without_probe(Reason::InternalError, *state_->failure)
              : outcome_without_probe(Reason::Interrupted, state_->stop_why.value_or("")),
          {}};
    }
    state_->incoming.push_back(waiter);
  }
  state_->wake();
  return waiter->wait();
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
