// The pool run as one plugin line, after the Monitoring Plugins conventions: a status word, a
// text, and performance data after " | ".
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "main/pool_results.hpp"
#include "main/report_nagios.hpp"

namespace curve_probe {

// Unknown when nothing is known of the pool (summary.knows_nothing()); otherwise the pool_state
// with `max_failed`: Ok, Warning or Critical.
NagiosState pool_nagios_state(const PoolSummary& summary,
                              std::optional<std::size_t> max_failed) noexcept;

// "CURVE OK - 7 of 7 nodes answer", or "CURVE WARNING - 6 of 7 nodes answer; failed: beta
// (refused)" (CRITICAL likewise, with ", consensus not reachable" after the count where that is
// so; UNKNOWN with "interrupted by SIGTERM - " before the count for a stopped run); the state
// from pool_nagios_state. Then " | ok=<n> failed=<n>" and one "<name>=<seconds>s" per target,
// its reply time ("U" where no reply came), the name quoted where needed. A "|" or line break
// in the text is replaced, so that the line always parses.
std::string pool_nagios_line(std::span<const PoolResult> results, const PoolSummary& summary,
                             std::optional<std::size_t> max_failed);

// "CURVE UNKNOWN - " + `message`: the line of a pool run that could not be made.
std::string pool_unknown_line(std::string_view message);

// `name` as a performance data label: as it is, or in single quotes (a quote inside doubled)
// where it holds a blank, "=" or a quote.
std::string perf_label(std::string_view name);

}  // namespace curve_probe
