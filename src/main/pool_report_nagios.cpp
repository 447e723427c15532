// Writing the pool's plugin line.
#include "main/pool_report_nagios.hpp"

namespace curve_probe {
namespace {

// Builds the single status line of a pool run: the state comes from the summary, the text from the
// counts and the failed targets, and the performance data from each target's reply time. Free text
// goes through the cleaning step here before it is joined to the line, because the first "|" marks
// where performance data begins. Names are cleaned again for their labels, and only then quoted.
std::string plugin_text(std::string text) {
  for (char& c : text) {
    if (c == '|') c = '/';
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

std::string_view state_word(NagiosState state) {
  switch (state) {
    case NagiosState::Ok:
      return "OK";
    case NagiosState::Warning:
      return "WARNING";
    case NagiosState::Critical:
      return "CRITICAL";
    case NagiosState::Unknown:
      return "UNKNOWN";
  }
  return "UNKNOWN";
}

}  // namespace

NagiosState pool_nagios_state(const PoolSummary& summary,
                              std::optional<std::size_t> max_failed) noexcept {
  // Asked before the pool's health, because targets that were stopped or not waited for count as
  // failed and would otherwise give a verdict on the nodes.
  if (summary.knows_nothing()) return NagiosState::Unknown;
  switch (pool_state(summary.health, max_failed)) {
    case PoolState::Ok:
      return NagiosState::Ok;
    case PoolState::Warning:
      return NagiosState::Warning;
    case PoolState::Critical:
      return NagiosState::Critical;
  }
  return NagiosState::Critical;
}

std::string pool_unknown_line(std::string_view message) {
  return "CURVE UNKNOWN - " + plugin_text(std::string(message));
}

std::string perf_label(std::string_view name) {
  if (name.find_first_of(" \t='\"") == std::string_view::npos) return std::string(name);
  // For example, node a becomes 'node a' and it's becomes 'it''s'.
  std::string label = "'";
  for (const char c : name) {
    if (c == '\'') label += '\'';
    label += c;
  }
  label += '\'';
  return label;
}

std::string pool_nagios_line(std::span<const PoolResult> results, const PoolSummary& summary,
                             std::optional<std::size_t> max_failed) {
  const PoolHealth& health = summary.health;
  std::string text;
  if (summary.interrupted_by) text = "interrupted by " + *summary.interrupted_by + " - ";
  text +=
      std::to_string(health.answering()) + " of " + std::to_string(health.total) + " nodes answer";
  if (!health.consensus_reachable()) text += ", consensus not reachable";
  // Only the first failed target gets this heading; later ones get a comma. With no failure,
  // neither is written.
  std::string separator = "; failed: ";
  for (const PoolResult& result : results) {
    if (result.outcome.possible()) continue;
    text += separator + result.target.name + " (" +
            std::string(reason_code(result.outcome.reason)) + ")";
    separator = ", ";
  }

  // The text is cleaned before the " | " below is added, so that separator is the only one in the
  // line.
  std::string line = "CURVE " + std::string(state_word(pool_nagios_state(summary, max_failed))) +
                     " - " + plugin_text(std::move(text));
  line += " | ok=" + std::to_string(summary.ok) + " failed=" + std::to_string(health.failed);
  for (const PoolResult& result : results) {
    const auto& reply_us = result.outcome.timings.reply_us;
    line += ' ';
    // Cleaning must come before quoting: a line break turns into a blank, which perf_label then
    // sees and puts in quotes.
    line += perf_label(plugin_text(result.target.name));
    line += '=';
    // Tests whether a time is present, not its value, so a reply time of 0 is still printed as a
    // number.
    line += reply_us ? seconds_text(*reply_us) + "s" : "U";
  }
  return line;
}

}  // namespace curve_probe
