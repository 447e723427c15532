// What a pool run found: each target with its probe's outcome, in file order, and the counts
// that every pool report shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pool/pool_health.hpp"
#include "pool/targets_file.hpp"
#include "probe/probe_request.hpp"

namespace curve_probe {

struct PoolResult {
  PoolTarget target;
  ProbeOutcome outcome;
};

struct PoolSummary {
  std::size_t ok = 0;
  // Each reason that came up, with how many targets it ended; Ok first, then in the order of
  // the Reason codes. The counts add up to the total.
  std::vector<std::pair<Reason, std::size_t>> by_reason;
  PoolHealth health;            // total and failed (every target whose reason is not ok)
  std::int64_t elapsed_us = 0;  // the whole run
  // The signal that stopped the run ("SIGTERM"); its unfinished targets ended as interrupted.
  std::optional<std::string> interrupted_by;
  int interrupted_signal = 0;

  // Nothing is known of the pool: the run was stopped, or did not wait (no_wait).
  bool knows_nothing() const noexcept;
};

PoolSummary summarize_pool(std::span<const PoolResult> results, std::int64_t elapsed_us);

// The exit status for bad input (a refused targets file, an unusable command line).
inline constexpr int POOL_BAD_INPUT_STATUS = 101;
// The same for the nagios format: UNKNOWN.
inline constexpr int POOL_NAGIOS_BAD_INPUT_STATUS = 3;

// text, json, jsonl: 0 when every target answered, 1 otherwise; 128 + the signal's number when
// one stopped the run.
int pool_exit_status(const PoolSummary& summary) noexcept;

// The endpoint the probe reported, or the one it would have built from the target.
std::string endpoint_of(const PoolResult& result);

}  // namespace curve_probe
