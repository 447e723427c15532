// Writing the pool's plugin line.
#include "report/pool_report_nagios.hpp"

#include "report/pool_report_text.hpp"

namespace curve_probe {
namespace {

// Folds a pool run into one plugin state and one line. The state starts from the number of failed
// nodes, and slow replies or ledger disagreement can only raise it. The line takes its status word
// from that same state, then adds the text for people and, after the bar, the performance data. A
// missing limit or a missing reply never counts as slow, here or in the text.
bool slower_than(const PoolResult& result, const std::optional<std::int64_t>& limit_us) {
  const auto& reply_us = result.timings.reply_us;
  return limit_us && reply_us && *reply_us > *limit_us;
}

// An unset limit becomes an empty field, not 0, so the semicolons keep their places: "1.5s;;;0;"
// for a reply without limits.
std::string threshold(const std::optional<std::int64_t>& us) {
  return us ? seconds_text(*us) : std::string();
}

}  // namespace

NagiosState pool_nagios_state(std::span<const PoolResult> results, const PoolSummary& summary,
                              const PoolThresholds& thresholds) {
  if (summary.knows_nothing()) return NagiosState::Unknown;
  NagiosState state = NagiosState::Critical;
  switch (pool_state(summary.health, thresholds.max_failed)) {
    case PoolState::Ok:
      state = NagiosState::Ok;
      break;
    case PoolState::Warning:
      state = NagiosState::Warning;
      break;
    case PoolState::Critical:
      return NagiosState::Critical;
  }
  for (const PoolResult& result : results) {
    if (slower_than(result, thresholds.critical_us)) return NagiosState::Critical;
    if (slower_than(result, thresholds.warning_us)) state = NagiosState::Warning;
  }
  // A node port that admits anyone is reachable, but not as it should be.
  if (summary.node_stacks && !summary.node_stacks->open_to_any_client.empty()) {
    state = NagiosState::Warning;
  }
  // Agreement is not reachability: a node off the majority ledger warns, never more.
  if (summary.ledger && summary.ledger->disagreement()) state = NagiosState::Warning;
  return state;
}

std::string pool_unknown_line(std::string_view message) {
  return "CURVE UNKNOWN - " + plugin_text(std::string(message));
}

std::string perf_label(std::string_view name) {
  if (name.find_first_of(" \t='\"") == std::string_view::npos) return std::string(name);
  std::string label = "'";
  for (const char c : name) {
    // A quote is written twice inside the quoted label: node's becomes 'node''s'.
    if (c == '\'') label += '\'';
    label += c;
  }
  label += '\'';
  return label;
}

std::string pool_nagios_line(std::span<const PoolResult> results, const PoolSummary& summary,
                             const PoolThresholds& thresholds) {
  const PoolHealth& health = summary.health;
  std::string text;
  if (summary.interrupted_by) text = "interrupted by " + *summary.interrupted_by + " - ";
  text +=
      std::to_string(health.answering()) + " of " + std::to_string(health.total) + " nodes answer";
  // The words follow the state: where --max-failed moves the line between WARNING and CRITICAL
  // from where the pool's own tolerance puts it, they say so.
  const std::size_t allowed = thresholds.max_failed.value_or(health.tolerated());
  const std::string failed_text = std::to_string(health.failed) + " failed";
  if (health.failed > allowed) {
    if (!health.consensus_reachable()) {
      text += ", consensus not reachable";
    } else {
      text += ", " + failed_text + ", more than --max-failed " + std::to_string(allowed);
    }
  } else if (!health.consensus_reachable()) {
    text += ", " + failed_text + ", within --max-failed " + std::to_string(allowed) +
            ", though consensus needs " + std::to_string(health.total - health.tolerated());
  }
  std::string separator = "; failed: ";
  for (const PoolResult& result : results) {
    if (result.healthy()) continue;
    text += separator + std::string(result.name) +
            (result.stack == PoolStack::Node ? " node port (" : " (") +
            std::string(reason_code(result.reason)) + ")";
    separator = ", ";
  }
  if (summary.node_stacks) {
    separator = "; node port open to any client: ";
    for (const std::string_view name : summary.node_stacks->open_to_any_client) {
      text += separator + std::string(name);
      separator = ", ";
    }
  }
  const auto& lowest = thresholds.warning_us ? thresholds.warning_us : thresholds.critical_us;
  separator = "; slow: ";
  for (const PoolResult& result : results) {
    if (!slower_than(result, lowest)) continue;
    text += separator + std::string(result.name) + " (" + seconds_text(*result.timings.reply_us) +
            " s)";
    separator = ", ";
  }

  if (const std::optional<PoolAgreement>& agreement = summary.ledger) {
    auto name_each = [&](std::string_view group, const std::vector<std::size_t>& indices,
                         bool with_size) {
      separator = "; ledger " + std::string(group) + ": ";
      for (const std::size_t i : indices) {
        text += separator + std::string(results[i].name);
        if (with_size) text += " (" + std::to_string(results[i].ledger->size) + ")";
        separator = ", ";
      }
    };
    if (!agreement->majority()) text += "; ledger: no majority";
    name_each("behind", agreement->behind, true);
    name_each("ahead", agreement->ahead, true);
    name_each("diverged", agreement->diverged, false);
    separator = "; ledger unproven: ";
    for (const UnprovenLedger& unproven : agreement->unproven) {
      text += separator + std::string(results[unproven.node].name) + " (" +
              unproven_text(results, unproven) + ")";
      separator = ", ";
    }
  }

  std::string line = "CURVE " +
                     std::string(state_word(pool_nagios_state(results, summary, thresholds))) +
                     " - " + plugin_text(std::move(text));
  line += " | ok=" + std::to_string(summary.ok) +
          " failed=" + std::to_string(summary.targets - summary.ok);
  for (const PoolResult& result : results) {
    if (result.stack == PoolStack::Node) {
      // A node port's healthy answer is a refusal, with no reply to time: its TCP connection's.
      const auto& connect_us = result.timings.tcp_connect_us;
      line += ' ' + perf_label(plugin_text(std::string(result.name) + "_node")) + '=' +
              (connect_us ? seconds_text(*connect_us) + "s" : "U") + ";;;0;";
      continue;
    }
    const auto& reply_us = result.timings.reply_us;
    line += ' ';
    line += perf_label(plugin_text(std::string(result.name)));
    line += '=';
    line += reply_us ? seconds_text(*reply_us) + "s" : "U";
    line +=
        ';' + threshold(thresholds.warning_us) + ';' + threshold(thresholds.critical_us) + ";0;";
    if (result.ledger) {
      line += ' ' + perf_label(plugin_text(std::string(result.name) + "_ledger")) + '=' +
              std::to_string(result.ledger->size) + ";;;0;";
    }
  }
  return line;
}

}  // namespace curve_probe
