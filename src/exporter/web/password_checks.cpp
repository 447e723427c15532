// The pool of password-check threads: queues per client served in turn, and a budget of CPU time
// refilled at a fixed rate, charged with what each check took.
#include "exporter/web/password_checks.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>

#include "posix/signals_blocked.hpp"

namespace curve_probe::exporter {
namespace {

using Clock = std::chrono::steady_clock;

double thread_cpu_seconds() {
  timespec now{};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A check's answer, given once whoever gives it first: its thread, or the pool as it stops.
struct Pending {
  PasswordChecks::Done done;
  std::mutex mutex;
  bool answered = false;

  void answer(std::optional<bool> verdict) {
    {
      const std::lock_guard lock(mutex);
      if (answered) return;
      answered = true;
    }
    done(verdict);
    done = nullptr;
  }
};

struct Job {
  PasswordChecks::Work work;
  std::shared_ptr<Pending> pending;
  Clock::time_point queued;
  bool expired = false;  // waited longer than max_wait: answered without being run
};

}  // namespace

struct PasswordChecks::State {
  PasswordCheckLimits limits;
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::unordered_map<std::string, std::deque<Job>> queues;
  std::deque<std::string> turns;  // the clients with checks waiting, in the order they are served
  std::set<std::shared_ptr<Pending>> running;
  std::size_t waiting = 0;
  std::size_t begun = 0;
  double budget = 0;  // CPU seconds that may be spent now; below zero after a costly check
  Clock::time_point refilled = Clock::now();

  void refill(Clock::time_point now) {
    const std::chrono::duration<double> passed = now - refilled;
    refilled = now;
    const double most = std::chrono::duration<double>(limits.cpu_burst).count();
    budget = std::min(most, budget + passed.count() * limits.cpu_share);
  }

  // The next check to run, in turn; nothing once the pool stops. Waits for one, and for the budget.
  std::optional<Job> next() {
    std::unique_lock lock(mutex);
    for (;;) {
      if (stopping) return std::nullopt;
      refill(Clock::now());
      if (!turns.empty() && budget > 0) break;
      if (turns.empty()) {
        wake.wait(lock);
      } else {
        const double seconds = -budget / std::max(limits.cpu_share, 1e-9) + 1e-3;
        wake.wait_for(lock, std::chrono::duration<double>(std::min(seconds, 3600.0)));
      }
    }
    const std::string client = std::move(turns.front());
    turns.pop_front();
    auto queue = queues.find(client);
    Job job = std::move(queue->second.front());
    queue->second.pop_front();
    if (queue->second.empty()) {
      queues.erase(queue);
    } else {
      turns.push_back(client);
    }
    --waiting;
    job.expired = Clock::now() - job.queued > limits.max_wait;
    if (!job.expired) {
      running.insert(job.pending);
      ++begun;
    }
    return job;
  }

  void serve() {
    while (std::optional<Job> job = next()) {
      if (job->expired) {
        job->pending->answer(std::nullopt);
        continue;
      }
      const double before = thread_cpu_seconds();
      const bool right = job->work();
      const double spent = thread_cpu_seconds() - before;
      {
        const std::lock_guard lock(mutex);
        budget -= spent;
        running.erase(job->pending);
      }
      job->pending->answer(right);
    }
  }
};

PasswordChecks::PasswordChecks(PasswordCheckLimits limits) : state_(std::make_shared<State>()) {
  state_->limits = limits;
  state_->budget = std::chrono::duration<double>(limits.cpu_burst).count();
  // Signals are the process's signal loop's to take, whenever this pool was made: the threads
  // start with every signal blocked.
  const AllSignalsBlocked blocked;
  for (std::size_t i = 0; i < std::max<std::size_t>(limits.threads, 1); ++i) {
    // Not joined: a bcrypt of a high cost cannot be cut short, and nothing should wait for it.
    // The thread keeps the state alive until it ends.
    std::thread([state = state_] { state->serve(); }).detach();
  }
}

PasswordChecks::~PasswordChecks() { stop(); }

void PasswordChecks::stop() {
  std::vector<std::shared_ptr<Pending>> unanswered;
  {
    const std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    for (auto& [client, queue] : state_->queues) {
      for (Job& job : queue) unanswered.push_back(std::move(job.pending));
    }
    state_->queues.clear();
    state_->turns.clear();
    state_->waiting = 0;
    unanswered.insert(unanswered.end(), state_->running.begin(), state_->running.end());
    state_->running.clear();
  }
  state_->wake.notify_all();
  for (const auto& pending : unanswered) pending->answer(std::nullopt);
}

void PasswordChecks::submit(std::string client, Work work, Done done) {
  auto pending = std::make_shared<Pending>();
  pending->done = std::move(done);
  {
    const std::lock_guard lock(state_->mutex);
    auto queue = state_->queues.find(client);
    const bool room = queue != state_->queues.end()
                          ? queue->second.size() < state_->limits.per_client
                          : state_->queues.size() < state_->limits.clients;
    if (!state_->stopping && room) {
      if (queue == state_->queues.end()) {
        state_->turns.push_back(client);
        queue = state_->queues.emplace(std::move(client), std::deque<Job>{}).first;
      }
      queue->second.push_back(Job{std::move(work), std::move(pending), Clock::now()});
      ++state_->waiting;
      state_->wake.notify_one();
      return;
    }
  }
  pending->answer(std::nullopt);
}

std::size_t PasswordChecks::waiting() const {
  const std::lock_guard lock(state_->mutex);
  return state_->waiting;
}

std::size_t PasswordChecks::begun() const {
  const std::lock_guard lock(state_->mutex);
  return state_->begun;
}

std::string client_group(std::string_view address) {
  std::string text(address);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1 || IN6_IS_ADDR_V4MAPPED(&v6)) return text;
  std::fill(std::begin(v6.s6_addr) + 8, std::end(v6.s6_addr), std::uint8_t{0});
  std::array<char, INET6_ADDRSTRLEN> out{};
  if (::inet_ntop(AF_INET6, &v6, out.data(), out.size()) == nullptr) return text;
  return std::string(out.data()) + "/64";
}

}  // namespace curve_probe::exporter
