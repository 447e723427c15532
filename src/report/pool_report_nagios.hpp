// The pool run as one plugin line, after the Monitoring Plugins conventions: a status word, a
// text, and performance data after " | ".
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "pool/pool_results.hpp"
#include "report/report_nagios.hpp"

namespace curve_probe {

// What decides the plugin state besides the failed nodes.
struct PoolThresholds {
  std::optional<std::size_t> max_failed;   // the tolerated failures when not given
  std::optional<std::int64_t> warning_us;  // on each answering node's reply time
  std::optional<std::int64_t> critical_us;
};

// Unknown when nothing is known of the pool (summary.knows_nothing()); otherwise the pool_state
// with `max_failed` (Ok, Warning or Critical), made Critical by a reply slower than
// `critical_us` and at least Warning by one slower than `warning_us`, by a node port open to any
// client, by a ledger without a majority, or by a node behind, ahead of, diverged from or
// unproven against the majority's (summary.ledger). A validator with a failed node port counts
// as failed, as one with a failed client port does.
NagiosState pool_nagios_state(std::span<const PoolResult> results, const PoolSummary& summary,
                              const PoolThresholds& thresholds = {});

// "CURVE OK - 7 of 7 nodes answer", or "CURVE WARNING - 6 of 7 nodes answer; failed: beta
// (refused)" ("beta node port (refused)" for a node stack, and "; node port open to any client:
// delta" after the failures) (CRITICAL likewise, with ", consensus not reachable" after the count
// where that is so, and "; slow: gamma (1.5 s)" for replies above a threshold; UNKNOWN with
// "interrupted by SIGTERM - " before the count for a stopped run), then "; ledger behind: delta
// (10)", "; ledger ahead: eta (14)", "; ledger diverged: zeta" and "; ledger unproven: theta
// (alpha's proof does not verify)" for the nodes off the majority ledger ("; ledger: no
// majority" first where there is none);
// the state from pool_nagios_state. Then " | ok=<n> failed=<n>" and one
// "<name>=<seconds>s;<warning>;<critical>;0;" per target, its reply time ("U" where no reply
// came), followed by "<name>_ledger=<size>;;;0;" for a target that gave a ledger, and
// "<name>_node=<seconds>s;;;0;" for a node stack, its TCP connection's time ("U" where none), the
// names quoted where needed. A "|" or line break in the text is replaced, so that the line always
// parses.
std::string pool_nagios_line(std::span<const PoolResult> results, const PoolSummary& summary,
                             const PoolThresholds& thresholds = {});

// "CURVE UNKNOWN - " + `message`: the line of a pool run that could not be made.
std::string pool_unknown_line(std::string_view message);

// `name` as a performance data label: as it is, or in single quotes (a quote inside doubled)
// where it holds a blank, "=" or a quote.
std::string perf_label(std::string_view name);

}  // namespace curve_probe
