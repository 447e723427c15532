// Runs any number of probes at once on one thread: one wait on every open socket (and monitor),
// the nearest deadline as its time-out, at most `parallel` probes open at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

#include "errors/result.hpp"
#include "probe/engine/engine_error.hpp"
#include "probe/engine/probe_footprint.hpp"
#include "probe/engine/probe_listener.hpp"
#include "probe/engine/probe_request.hpp"

namespace curve_probe {

struct EngineOptions {
  std::size_t parallel = 256;  // probes open at once; the next starts as soon as one ends
  int io_threads = 1;          // libzmq I/O threads of the engine's context
};

// Owns the ZeroMQ context of its probes and every probe's socket. Probes start in the order they
// were added; each reports to the listener it was added with. Single-threaded: every call, and
// every listener call, on the caller's thread.
class ProbeEngine {
 public:
  // A probe that finds no descriptor for its sockets waits for libzmq to free those of ended
  // probes (on its reaper thread) while any is open or one closed its sockets less than this ago;
  // past that, nothing of the engine's will free one, and a probe without a time limit ends at
  // once with the fault of the step that found none. The reaper takes well under a millisecond a
  // socket as a rule: a second covers a busy machine and hundreds of probes ending at once. Too
  // short would fail a probe that was about to find room; too long costs a run that can never find
  // any this wait once at most, since later probes find the last close older than this.
  static constexpr std::chrono::seconds REAP_GRACE{1};

  explicit ProbeEngine(EngineOptions options = {});
  ~ProbeEngine();
  ProbeEngine(const ProbeEngine&) = delete;
  ProbeEngine& operator=(const ProbeEngine&) = delete;

  // Queues a probe, which reports to `listener` (borrowed until its finished() call); it starts
  // when a place among the `parallel` open ones is free.
  ProbeId add(ProbeRequest request, ProbeListener& listener);

  // Runs until every probe added has finished, or the engine's own calls fail.
  Status<EngineError> run();

  // One round for callers with a loop of their own: starts what may start, waits on the open
  // probes and `wake_fd` (when not -1; its readiness is only a reason to return) for up to
  // `max_wait_ms` (-1: until the nearest deadline), hands what came to the probes, and returns
  // whether `wake_fd` was reported ready, so that the caller looks at what it watches only then.
  // A call of the engine's own that fails (its wait, watching a socket) leaves it unusable: this
  // round and every later one return that error, for the front end to stop on.
  Result<bool, EngineError> step(int wake_fd = -1, long max_wait_ms = -1);

  // Ends every probe not yet finished, queued ones included, at once: each is reported as it
  // stands, with `cut_short` set and the reason `interrupted`; `why` ("SIGTERM") goes into its
  // sentence.
  void interrupt(std::string_view why);

  // Ends the one probe `id` at once as interrupt() ends them all (reported to its listener with
  // `cut_short` and the reason `interrupted`, `why` in its sentence), freeing its place; one still
  // queued is taken out of the queue so. An id that is unknown or finished already is let be.
  void cancel(ProbeId id, std::string_view why);

  // Probes added and not yet finished.
  std::size_t unfinished() const noexcept;
  // Probes open right now.
  std::size_t open() const noexcept;
  // Probes open at once at most: `parallel` as asked, or less where libzmq's limit of sockets
  // in one context (ZMQ_SOCKET_LIMIT) does not allow as many.
  std::size_t parallel() const noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace curve_probe
