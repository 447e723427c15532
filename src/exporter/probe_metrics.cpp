// One registry per probe, serialized by prometheus-cpp. HELP texts stay plain: the serializer
// does not escape them.
#include "exporter/probe_metrics.hpp"

#include <prometheus/gauge.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <algorithm>
#include <cstdint>

namespace curve_probe::exporter {
namespace {

// The outcome carries two units: its whole duration in microseconds, its step times in
// nanoseconds. Dividing by the wrong constant puts a series off by a factor of 1000.
constexpr double US_PER_SECOND = 1e6;
constexpr double NS_PER_SECOND = 1e9;

// A phase that was reached is never 0, which reads as one not reached: at least the clock's
// nanosecond, where its two steps were seen in the same round of the engine.
double seconds_between(std::int64_t from_ns, std::int64_t to_ns) {
  // The subtraction stays in integers, so the clamp is exact: 1,500,000 ns gives 0.0015, while
  // equal or reversed times give 1e-9.
  return static_cast<double>(std::max<std::int64_t>(to_ns - from_ns, 1)) / NS_PER_SECOND;
}

// The family belongs to the registry, so the returned reference must not outlive it.
prometheus::Family<prometheus::Gauge>& gauge(prometheus::Registry& registry,
                                             const std::string& name, const std::string& help) {
  return prometheus::BuildGauge().Name(name).Help(help).Register(registry);
}

}  // namespace

// Step times all count from the probe's start, so each phase is the difference of two neighbours:
// steps at 2, 5 and 9 ms give 0.002, 0.003 and 0.004. The first missing step ends the walk,
// leaving it and the phases after it at 0; each early return also guards the dereferences below
// it.
PhaseDurations phase_durations(const StepTimings& timings) {
  PhaseDurations phases;
  if (!timings.tcp_connect_ns) return phases;
  phases.tcp_connect = seconds_between(0, *timings.tcp_connect_ns);
  if (!timings.handshake_ns) return phases;
  phases.handshake = seconds_between(*timings.tcp_connect_ns, *timings.handshake_ns);
  if (!timings.reply_ns) return phases;
  phases.reply = seconds_between(*timings.handshake_ns, *timings.reply_ns);
  return phases;
}

// For a node stack this asks node_admission the same question as the rendering below, so
// probe_success is 1 exactly when the node stack series appears.
bool probe_succeeded(const ProbeOutcome& outcome, PoolStack stack) noexcept {
  if (stack == PoolStack::Node) return node_admission(outcome.reason, outcome.timings).has_value();
  return outcome.possible();
}

std::string render_probe_metrics(const ProbeOutcome& outcome, int ip_protocol, PoolStack stack) {
  prometheus::Registry registry;
  gauge(registry, "probe_success",
        "1 when the node answered the request (a node port: when it proved its key), else 0")
      .Add({})
      .Set(probe_succeeded(outcome, stack) ? 1 : 0);
  gauge(registry, "probe_duration_seconds", "How long the probe took in seconds")
      .Add({})
      .Set(static_cast<double>(outcome.elapsed_us) / US_PER_SECOND);
  auto& phases = gauge(registry, "probe_curve_duration_seconds",
                       "Seconds spent in each phase of the probe, 0 for a phase not reached");
  // All three phase series are written on every probe, zeros included, so a failed probe still has
  // the full set.
  const PhaseDurations durations = phase_durations(outcome.timings);
  phases.Add({{"phase", "tcp_connect"}}).Set(durations.tcp_connect);
  phases.Add({{"phase", "handshake"}}).Set(durations.handshake);
  phases.Add({{"phase", "reply"}}).Set(durations.reply);
  // The reason travels in the label and the value stays 1, so a changed reason shows up as a
  // different series.
  gauge(registry, "probe_curve_reason_info",
        "Why the probe came out as it did, as a reason code (ok on success)")
      .Add({{"reason", std::string(reason_code(outcome.reason))}})
      .Set(1);
  gauge(registry, "probe_curve_tries", "Waits for the reply begun").Add({}).Set(outcome.tries);
  gauge(registry, "probe_ip_protocol", "IP version of the address probed, 4 or 6")
      .Add({})
      .Set(ip_protocol);
  if (stack == PoolStack::Node) {
    if (const auto admits = node_admission(outcome.reason, outcome.timings)) {
      gauge(registry, "probe_curve_node_stack_info",
            "Whom the node port admits, as a probe with a fresh key of its own finds it")
          .Add({{"admits", std::string(admission_code(*admits))}})
          .Set(1);
    }
  }
  // Without a ledger both series are left out, since a size of 0 would read as a real answer.
  if (outcome.ledger) {
    gauge(registry, "probe_curve_ledger_size",
          "Transactions in the node's pool ledger, as its answer gave them")
        .Add({})
        .Set(static_cast<double>(outcome.ledger->size));
    gauge(registry, "probe_curve_ledger_root_info",
          "The Merkle root of the node's pool ledger, as its answer gave it")
        .Add({{"root", outcome.ledger->root}})
        .Set(1);
  }
  if (outcome.path) {
    const TracedPath& path = *outcome.path;
    // Silent hops are left out: answers at hops 1 and 3 count as 2, though the last hop's ttl
    // below is 3.
    gauge(registry, "probe_curve_path_hops", "Hops that answered the trace of the path")
        .Add({})
        .Set(
            static_cast<double>(std::count_if(path.hops.begin(), path.hops.end(),
                                              [](const TraceHop& hop) { return hop.answered(); })));
    gauge(registry, "probe_curve_path_reached", "1 when the trace's SYN got to the node, else 0")
        .Add({})
        .Set(path.reached ? 1 : 0);
    if (const TraceHop* last = path.last_answer()) {
      gauge(registry, "probe_curve_path_last_hop_info",
            "The last hop that answered the trace: its address and hop number")
          .Add({{"address", last->address.value_or("")}, {"ttl", std::to_string(last->ttl)}})
          .Set(1);
    }
  }
  // Collect reads the gauges as they stand, so every Set must come before it; the text outlives
  // the local registry.
  return prometheus::TextSerializer().Serialize(registry.Collect());
}

}  // namespace curve_probe::exporter
