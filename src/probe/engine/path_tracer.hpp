// The traces of the engine's probes that ended without a TCP connection: each probe's end is held
// back from its listener until its path has been traced, a bounded number of traces run at once,
// and their SYNs go out paced, one at a time across all of them.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "errors/result.hpp"
#include "posix/epoll.hpp"
#include "probe/engine/engine_error.hpp"
#include "probe/engine/probe_listener.hpp"
#include "probe/engine/probe_request.hpp"

namespace curve_probe {

// Traces running at once in one engine; later ones wait their turn.
inline constexpr std::size_t TRACES_AT_ONCE = 32;
// The gap between two SYNs of an engine's traces, all of them together: 1,000 a second at most.
// Routers limit the ICMP errors they send, and every trace's first hops are the same routers.
inline constexpr std::chrono::microseconds TRACE_SYN_GAP{1000};

// Whether a probe that ended with `outcome` has its path traced (when asked to): one that made
// no TCP connection and was not refused (tcp_timeout, unreachable, and rejected: an unreachable
// whose error was not seen again), cut short by its time limit or not.
bool wants_trace(const ProbeOutcome& outcome) noexcept;

// Single-threaded, on the engine's thread. Owns one epoll set over every trace socket, which the
// engine watches as one descriptor.
class PathTracer {
 public:
  using Clock = std::chrono::steady_clock;

  // With its epoll set made; the error where none could be.
  static Result<std::unique_ptr<PathTracer>, EngineError> create();
  ~PathTracer();
  PathTracer(const PathTracer&) = delete;
  PathTracer& operator=(const PathTracer&) = delete;

  // What the probe `id` of `request` (whose settings ask for a trace) reports to in place of
  // `listener`: everything passes on to `listener` at once, but for the end of a probe that wants
  // a trace, which passes on once the trace has ended, with the path in the outcome. Valid until
  // that finished() call.
  ProbeListener& listener_for(ProbeId id, ProbeListener& listener, const ProbeRequest& request);

  // The epoll descriptor: readable when a trace socket has news.
  int fd() const noexcept;
  // When advance() is next needed without news on fd(); nothing while no trace is held.
  std::optional<Clock::time_point> next_deadline() const noexcept;
  // Takes the news on fd() (without waiting), starts the traces there is room for, sends the SYNs
  // the pacing allows, ends the traces whose time is up and reports each ended one.
  // A failed look at its epoll set is the engine's error; the rest is done all the same.
  Status<EngineError> advance(Clock::time_point now);

  // Ends every held trace now, cut short (the probe's own outcome stays as it ended), and reports
  // it.
  void interrupt();
  // As interrupt(), for the probe `id` alone; false where no trace of it is held.
  bool cancel(ProbeId id);

  // Probes whose end is held back for their trace.
  std::size_t holding() const noexcept;

 private:
  explicit PathTracer(Epoll events);
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace curve_probe
