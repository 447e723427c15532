// A ProbeRunner for tests of the HTTP side: it answers every probe with a set outcome, and can
// hold probes until the test lets them go.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "exporter/probe_runner.hpp"
#include "report/probe_narrator.hpp"

namespace curve_probe::exporter {

class FakeRunner final : public ProbeRunner {
 public:
  explicit FakeRunner(ProbeOutcome outcome) : outcome_(std::move(outcome)) {}

  std::optional<ProbeResult> run(ProbeRequest request, std::optional<InputNames> transcript,
                                 int /*client_fd*/) override {
    std::unique_lock lock(mutex_);
    requests_.push_back(request);
    ++running_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !holding_; });
    --running_;
    std::vector<std::string> lines;
    if (transcript) {
      ProbeNarrator narrator([&lines](std::string line) { lines.push_back(std::move(line)); },
                             *transcript, {NarrationVoice::Transcript, true, true});
      narrator.connecting(0, "tcp://" + request.target.zmq_ip + ":" + request.target.zmq_port);
      narrator.finished(0, outcome_);
    }
    return ProbeResult{outcome_, std::move(lines)};
  }

  // Probes block in run() from now until release().
  void hold() {
    const std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void release() {
    {
      const std::lock_guard lock(mutex_);
      holding_ = false;
    }
    changed_.notify_all();
  }
  // Waits until `n` probes are in run(), for up to `limit`; true when they are.
  bool wait_running(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return running_ >= n; });
  }
  std::vector<ProbeRequest> requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  ProbeOutcome outcome_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  std::size_t running_ = 0;
  std::vector<ProbeRequest> requests_;
};

}  // namespace curve_probe::exporter
