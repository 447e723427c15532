// The real ProbeRunner: probe engines, each on a thread of its own with its own context, fed
// from queues that any thread may add to, woken through eventfds, and watching the asking
// clients' sockets for their hang-up.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "exporter/probe_runner.hpp"
#include "probe/engine/probe_engine.hpp"

namespace curve_probe::exporter {

class EngineRunner final : public ProbeRunner {
 public:
  // Starts `engines` engines (at least one), each with `options` and a thread of its own. Each
  // probe goes to the first engine with fewer than a few under way, so that a trickle keeps to
  // one engine; where every engine has that many, to the one with the fewest.
  explicit EngineRunner(EngineOptions options = {}, std::size_t engines = 1);
  // Shuts down when still running.
  ~EngineRunner() override;
  EngineRunner(const EngineRunner&) = delete;
  EngineRunner& operator=(const EngineRunner&) = delete;

  // `done` is called on the thread of the probe's engine, which watches `client_fd` (when not -1)
  // for the client's hang-up alongside its probes and cancels the probe when it comes; on the
  // caller's thread once the runner has shut down.
  void start(ProbeRequest request, std::optional<InputNames> transcript, int client_fd,
             Done done) override;

  // Ends every probe under way at once (each reported as interrupted, with `why` in its
  // sentence), then joins the engines' threads and releases their sockets and contexts. Runs asked
  // for later end at once the same way. Idempotent.
  void shutdown(std::string_view why);

  // The message of a fatal stop on an engine's thread, once one has ended it; every probe then
  // under way on that engine, and every later one given to it, ends with internal_error.
  std::optional<std::string> failure() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The outcome of a probe that never ran: ended as `reason` with `context` in its sentence.
ProbeOutcome outcome_without_probe(Reason reason, std::string_view context);

}  // namespace curve_probe::exporter
