// Laying out the pool table.
#include "main/pool_report_text.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>

#include "main/milliseconds.hpp"

namespace curve_probe {
namespace {

// Lays out the pool results as an aligned text table and sums them up in one closing line. The
// table is made in two passes: the first turns each result into a row of strings and finds the
// widest cell of each column, the second pads the cells to those widths. The summary line works
// from the counts alone and does not look at single results.
constexpr std::size_t COLUMNS = 6;
constexpr std::size_t FIRST_NUMBER_COLUMN = 3;  // right-aligned from here on
constexpr std::string_view GAP = "  ";
constexpr std::string_view DIAGNOSIS_INDENT = "    ";

using Row = std::array<std::string, COLUMNS>;

// Characters on a terminal, near enough: the code points of the (valid UTF-8) text.
std::size_t width_of(const std::string& text) {
  // Skips UTF-8 continuation bytes, whose top two bits are 10. A two-byte letter such as C3 A9
  // therefore counts as one character.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U;
  }));
}

std::string milliseconds_or_dash(const std::optional<std::int64_t>& us) {
  return us ? milliseconds_text(*us) : "-";
}

Row row_of(const PoolResult& result) {
  const StepTimings& timings = result.outcome.timings;
  return {result.target.name,
          endpoint_of(result),
          std::string(reason_code(result.outcome.reason)),
          milliseconds_or_dash(timings.tcp_connect_us),
          milliseconds_or_dash(timings.handshake_us),
          milliseconds_or_dash(timings.reply_us)};
}

std::string plural(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace

std::vector<std::string> pool_table(std::span<const PoolResult> results, bool explain) {
  // The headings are row 0, so they take part in the widths, and row r belongs to results[r - 1].
  std::vector<Row> rows = {
      {"name", "endpoint", "result", "tcp_connect_ms", "handshake_ms", "reply_ms"}};
  for (const PoolResult& result : results) rows.push_back(row_of(result));
  std::array<std::size_t, COLUMNS> widths{};
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < COLUMNS; ++i) widths[i] = std::max(widths[i], width_of(row[i]));
  }

  std::vector<std::string> lines;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::string line;
    for (std::size_t i = 0; i < COLUMNS; ++i) {
      // Cannot go below zero: the width is the largest found by the same measure over these same
      // rows.
      const std::string padding(widths[i] - width_of(rows[r][i]), ' ');
      if (i > 0) line += GAP;
      if (i >= FIRST_NUMBER_COLUMN) line += padding;
      line += rows[r][i];
      // No blanks at the end of the line: the last column is right-aligned.
      if (i < FIRST_NUMBER_COLUMN) line += padding;
    }
    lines.push_back(std::move(line));
    // The check for r > 0 must come before the lookup, as the heading row has no result behind it.
    if (explain && r > 0 && !results[r - 1].outcome.possible()) {
      lines.push_back(std::string(DIAGNOSIS_INDENT) + results[r - 1].outcome.detail);
    }
  }
  return lines;
}

std::string pool_summary_line(const PoolSummary& summary) {
  const PoolHealth& health = summary.health;
  std::string line = plural(health.total, "target", "targets") + ": ";
  // A reason with no targets has no entry in by_reason, so the zero is written by hand. Otherwise
  // the loop writes the ok count as its first entry.
  if (summary.ok == 0) line += "0 ok, ";
  for (std::size_t i = 0; i < summary.by_reason.size(); ++i) {
    if (i > 0) line += ", ";
    line += std::to_string(summary.by_reason[i].second) + " " +
            std::string(reason_code(summary.by_reason[i].first));
  }
  line += "; tolerates " + plural(health.tolerated(), "failure", "failures");
  // A stopped run gets no word on consensus, since its unfinished targets count as failed without
  // having been judged.
  if (summary.interrupted_by) {
    line += "; interrupted by " + *summary.interrupted_by;
  } else if (health.consensus_reachable()) {
    line += "; consensus reachable";
  } else {
    // With 7 targets, 2 tolerated failures and 4 answers this reads "4 of 7 answer, 5 needed".
    line += "; consensus not reachable: " + std::to_string(health.answering()) + " of " +
            std::to_string(health.total) + " answer, " +
            std::to_string(health.total - health.tolerated()) + " needed";
  }
  return line;
}

}  // namespace curve_probe
