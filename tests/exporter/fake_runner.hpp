// A ProbeRunner for tests of the HTTP side: it answers every probe with a set outcome, and can
// hold probes until the test lets them go.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "exporter/probe_runner.hpp"
#include "report/probe_narrator.hpp"

namespace curve_probe::exporter {

class FakeRunner final : public ProbeRunner {
 public:
  explicit FakeRunner(ProbeOutcome outcome) : outcome_(std::move(outcome)) {}

  void start(ProbeRequest request, std::optional<InputNames> transcript, int /*client_fd*/,
             Done done) override {
    ProbeResult result = result_for(request, transcript);
    {
      const std::lock_guard lock(mutex_);
      requests_.push_back(request);
      if (holding_) {
        held_.emplace_back(std::move(result), std::move(done));
        changed_.notify_all();
        return;
      }
    }
    done(std::move(result));
  }

  // Probes are held from now until release(), which answers them on its caller's thread.
  void hold() {
    const std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void release() {
    std::vector<std::pair<ProbeResult, Done>> held;
    {
      const std::lock_guard lock(mutex_);
      holding_ = false;
      held.swap(held_);
    }
    for (auto& [result, done] : held) done(std::move(result));
  }
  // Waits until `n` probes are held, for up to `limit`; true when they are.
  bool wait_running(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return held_.size() >= n; });
  }
  std::vector<ProbeRequest> requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  ProbeResult result_for(const ProbeRequest& request,
                         const std::optional<InputNames>& transcript) const {
    std::vector<std::string> lines;
    if (transcript) {
      ProbeNarrator narrator([&lines](std::string line) { lines.push_back(std::move(line)); },
                             *transcript, {NarrationVoice::Transcript, true, true});
      narrator.connecting(0, "tcp://" + request.target.zmq_ip + ":" + request.target.zmq_port);
      narrator.finished(0, outcome_);
    }
    return ProbeResult{outcome_, std::move(lines)};
  }

  const ProbeOutcome outcome_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  std::vector<std::pair<ProbeResult, Done>> held_;
  std::vector<ProbeRequest> requests_;
};

}  // namespace curve_probe::exporter
