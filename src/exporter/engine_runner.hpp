// The real ProbeRunner: the probe engine on a thread of its own, fed from a queue that any
// thread may add to, woken through an eventfd, and watching the asking clients' sockets for
// their hang-up.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "exporter/probe_runner.hpp"
#include "probe/probe_engine.hpp"

namespace curve_probe::exporter {

class EngineRunner final : public ProbeRunner {
 public:
  // Starts the engine's thread.
  explicit EngineRunner(EngineOptions options = {});
  // Shuts down when still running.
  ~EngineRunner() override;
  EngineRunner(const EngineRunner&) = delete;
  EngineRunner& operator=(const EngineRunner&) = delete;

  // `done` is called on the engine's thread, which watches `client_fd` (when not -1) for the
  // client's hang-up alongside the probes and cancels the probe when it comes; on the caller's
  // thread once the runner has shut down.
  void start(ProbeRequest request, std::optional<InputNames> transcript, int client_fd,
             Done done) override;

  // Ends every probe under way at once (each reported as interrupted, with `why` in its
  // sentence), then joins the engine's thread and releases its sockets and context. Runs asked
  // for later end at once the same way. Idempotent.
  void shutdown(std::string_view why);

  // The message of a fatal stop on the engine's thread, once one has ended it; every probe then
  // under way, and every later one, ends with internal_error.
  std::optional<std::string> failure() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The outcome of a probe that never ran: ended as `reason` with `context` in its sentence.
ProbeOutcome outcome_without_probe(Reason reason, std::string_view context);

}  // namespace curve_probe::exporter
