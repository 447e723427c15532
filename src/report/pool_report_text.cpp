// Laying out the pool table.
#include "report/pool_report_text.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>

#include "pool/pool_agreement.hpp"
#include "report/input_names.hpp"
#include "report/milliseconds.hpp"
#include "report/node_stack_text.hpp"
#include "report/reason_text.hpp"

namespace curve_probe {
namespace {

constexpr std::size_t COLUMNS = 7;
constexpr std::size_t STACK_COLUMN = 1;         // shown only where more than one stack is probed
constexpr std::size_t FIRST_NUMBER_COLUMN = 4;  // right-aligned from here on
constexpr std::string_view GAP = "  ";
constexpr std::string_view DIAGNOSIS_INDENT = "    ";
// The widest a name or an endpoint is shown in the table: every row is padded to its column's
// widest cell, so one long alias (a genesis file may hold any) would otherwise widen every line
// of the report. Longer ones are cut, "..." at the end; the JSON keeps them whole.
constexpr std::size_t MOST_NAME_WIDTH = 40;
constexpr std::size_t MOST_ENDPOINT_WIDTH = 64;
constexpr std::string_view CUT_MARK = "...";

using Row = std::array<std::string, COLUMNS>;

// Characters on a terminal, near enough: the code points of the (valid UTF-8) text.
std::size_t width_of(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U;
  }));
}

// `text` as a cell at most `most` characters wide (most > CUT_MARK's width): cut at a character's
// start, with CUT_MARK after it.
std::string cell(std::string_view text, std::size_t most) {
  std::size_t characters = 0;
  std::size_t keep = 0;  // bytes of the characters that fit before the mark
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0U) == 0x80U) continue;
    ++characters;
    if (characters == most - CUT_MARK.size() + 1) keep = i;
    if (characters > most) return std::string(text.substr(0, keep)) + std::string(CUT_MARK);
  }
  return std::string(text);
}

std::string milliseconds_or_dash(const std::optional<std::int64_t>& us) {
  return us ? milliseconds_text(*us) : "-";
}

// A node stack reads as whom it admits; failing, as the reason it failed.
std::string result_of(const PoolResult& result) {
  if (result.admits) return std::string(admission_words(*result.admits));
  return std::string(reason_code(result.reason));
}

Row row_of(const PoolResult& result) {
  return {cell(result.name, MOST_NAME_WIDTH),
          std::string(stack_name(result.stack)),
          cell(result.endpoint, MOST_ENDPOINT_WIDTH),
          result_of(result),
          milliseconds_or_dash(result.timings.tcp_connect_us),
          milliseconds_or_dash(result.timings.handshake_us),
          milliseconds_or_dash(result.timings.reply_us)};
}

std::string plural(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace

std::vector<std::string> pool_table(std::span<const PoolResult> results, bool explain) {
  const Row header = {"name",           "stack",        "endpoint", "result",
                      "tcp_connect_ms", "handshake_ms", "reply_ms"};
  const bool stacks_shown = std::any_of(results.begin(), results.end(), [&](const auto& result) {
    return result.stack != results.front().stack;
  });
  // Each row is made twice, for the widths and for its line, rather than all kept at once.
  std::array<std::size_t, COLUMNS> widths{};
  auto widen = [&widths](const Row& row) {
    for (std::size_t i = 0; i < COLUMNS; ++i) widths[i] = std::max(widths[i], width_of(row[i]));
  };
  widen(header);
  for (const PoolResult& result : results) widen(row_of(result));

  auto line_of = [&widths, stacks_shown](const Row& row) {
    std::string line;
    for (std::size_t i = 0; i < COLUMNS; ++i) {
      if (i == STACK_COLUMN && !stacks_shown) continue;
      const std::string padding(widths[i] - width_of(row[i]), ' ');
      if (i > 0) line += GAP;
      if (i >= FIRST_NUMBER_COLUMN) line += padding;
      line += row[i];
      // No blanks at the end of the line: the last column is right-aligned.
      if (i < FIRST_NUMBER_COLUMN) line += padding;
    }
    return line;
  };
  std::vector<std::string> lines;
  lines.reserve(results.size() + 1);
  lines.push_back(line_of(header));
  for (const PoolResult& result : results) {
    lines.push_back(line_of(row_of(result)));
    if (explain && result.admits) {
      lines.push_back(std::string(DIAGNOSIS_INDENT) +
                      std::string(admission_sentence(*result.admits)));
    } else if (explain && !result.healthy()) {
      const InputNames names = pool_target_names(result.name, result.endpoint);
      lines.push_back(
          std::string(DIAGNOSIS_INDENT) +
          reason_sentence(result.reason,
                          detail_context_of(result.empty_input, result.detail_context, names),
                          names));
      // What the sentence asks to compare with the node's configuration.
      if (result.reason == Reason::HandshakeRejected && !result.server_key.empty()) {
        lines.push_back(std::string(DIAGNOSIS_INDENT) + "The server key derived from DEST (Z85): " +
                        std::string(result.server_key));
      }
    }
  }
  return lines;
}

std::string pool_summary_line(const PoolSummary& summary) {
  const PoolHealth& health = summary.health;
  std::string line = plural(summary.targets, "target", "targets") + ": ";
  if (summary.ok == 0) line += "0 ok, ";
  for (std::size_t i = 0; i < summary.by_reason.size(); ++i) {
    if (i > 0) line += ", ";
    line += std::to_string(summary.by_reason[i].second) + " " +
            std::string(reason_code(summary.by_reason[i].first));
  }
  line += "; tolerates " + plural(health.tolerated(), "failure", "failures");
  if (summary.interrupted_by) {
    line += "; interrupted by " + *summary.interrupted_by;
  } else if (health.consensus_reachable()) {
    line += "; consensus reachable";
  } else {
    line += "; consensus not reachable: " + std::to_string(health.answering()) + " of " +
            std::to_string(health.total) + " answer, " +
            std::to_string(health.total - health.tolerated()) + " needed";
  }
  return line;
}

std::optional<std::string> pool_ledger_line(std::span<const PoolResult> results) {
  const std::optional<PoolAgreement> agreement = pool_agreement(results);
  if (!agreement) return std::nullopt;
  std::string line =
      "pool ledger: " + std::to_string(agreement->agreeing) + " of " +
      plural(agreement->answering, "answering node", "answering nodes") +
      (agreement->agreeing == 1 ? " agrees" : " agree") + " on " +
      plural(static_cast<std::size_t>(agreement->size), "transaction", "transactions") + " (root " +
      agreement->root + ")";
  auto name_each = [&](std::string_view group, const std::vector<std::size_t>& indices,
                       auto&& detail) {
    std::string separator = "; " + std::string(group) + ": ";
    for (const std::size_t i : indices) {
      line += separator + std::string(results[i].name) + detail(results[i]);
      separator = ", ";
    }
  };
  const auto size_of = [](const PoolResult& result) {
    return " (" + std::to_string(result.ledger->size) + ")";
  };
  name_each("behind", agreement->behind, size_of);
  name_each("ahead", agreement->ahead, size_of);
  name_each("diverged", agreement->diverged, [](const PoolResult& result) {
    return " (root " + std::string(result.ledger->root) + ")";
  });
  name_each("unread", agreement->unread,
            [](const PoolResult& /*unused*/) { return std::string(); });
  return line;
}

std::string pool_genesis_line(const GenesisCounts& genesis) {
  std::string line = "genesis: " + plural(genesis.transactions, "transaction", "transactions") +
                     ", " + plural(genesis.validators, "validator", "validators");
  std::string separator = "; demoted: ";
  for (const std::string& alias : genesis.demoted) {
    line += separator + alias;
    separator = ", ";
  }
  return line;
}

}  // namespace curve_probe
