// The answer of /probe in the Prometheus text format: one probe's outcome as metric families.
#pragma once

#include <string>
#include <string_view>

#include "pool/pool_stack.hpp"
#include "probe/engine/probe_request.hpp"

namespace curve_probe::exporter {

// The content type of the Prometheus text format 0.0.4.
inline constexpr std::string_view PROMETHEUS_TEXT_TYPE = "text/plain; version=0.0.4; charset=utf-8";

// The seconds spent in each phase: to the first TCP connection, from it to the CURVE handshake,
// from that to the reply, from the steps' nanosecond times; 0 for a phase not reached, and at
// least 1 ns for one reached (two steps seen together, or, never from a real probe, out of
// order).
struct PhaseDurations {
  double tcp_connect = 0;
  double handshake = 0;
  double reply = 0;
};
PhaseDurations phase_durations(const StepTimings& timings);

// probe_success, probe_duration_seconds, probe_curve_duration_seconds{phase}, the one
// probe_curve_reason_info{reason} series, probe_curve_tries and probe_ip_protocol (4 or 6, from
// the address probed), each with its HELP and TYPE lines; then, only when the answer gave the
// node's pool ledger, probe_curve_ledger_size and the one probe_curve_ledger_root_info{root};
// then, only where the probe traced its path, probe_curve_path_hops (the hops that answered),
// probe_curve_path_reached and, where any hop answered, the one
// probe_curve_path_last_hop_info{address,ttl}.
// Of a node stack, probe_success is 1 when it proved its key (node_admission), and the one
// probe_curve_node_stack_info{admits="validators_only"|"open_to_any_client"} says whom it admits.
std::string render_probe_metrics(const ProbeOutcome& outcome, int ip_protocol,
                                 PoolStack stack = PoolStack::Client);

// Whether the probe of `stack` found it as it should be: answering, or for a node stack reached
// with its key proven.
bool probe_succeeded(const ProbeOutcome& outcome, PoolStack stack) noexcept;

}  // namespace curve_probe::exporter
