// Laying out the pool table.
#include "report/pool_report_text.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>

#include "report/input_names.hpp"
#include "report/milliseconds.hpp"
#include "report/node_stack_text.hpp"
#include "report/reason_text.hpp"

namespace curve_probe {
namespace {

// Turns the results of a pool run into text: an aligned table, and separate lines for the summary,
// the compared ledgers and the genesis counts. pool_table makes each result into a row of strings,
// takes the widest cell of each column in a first pass and builds the lines in a second, so the
// widths must be complete before a line is laid out. The ledger functions name nodes by index into
// the span of results, so the span and the summary must belong to the same run, in the same order.
// Nothing is kept between calls, and the text is returned, not printed.
constexpr std::size_t COLUMNS = 7;
constexpr std::size_t STACK_COLUMN = 1;         // shown only where more than one stack is probed
// Columns 0 to 3 get their padding after the cell, columns 4 to 6 before it. This index and
// STACK_COLUMN depend on the order of the cells in row_of and in the header.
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
  // A UTF-8 continuation byte has 10 as its top two bits, so counting the other bytes counts
  // characters. "é" is the two bytes C3 A9 and counts as 1; its size in bytes would leave the
  // padding one blank short.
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
    // Continuation bytes never reach the lines below, so keep can only be the first byte of a
    // character and the cut cannot split one.
    if ((static_cast<unsigned char>(text[i]) & 0xC0U) == 0x80U) continue;
    ++characters;
    // With most = 40 there is room for 37 characters before the mark, so keep is set where the
    // 38th starts. The cut itself waits for a 41st: a text of exactly 40 characters comes back
    // whole.
    if (characters == most - CUT_MARK.size() + 1) keep = i;
    if (characters > most) return std::string(text.substr(0, keep)) + std::string(CUT_MARK);
  }
  return std::string(text);
}

std::string milliseconds_or_dash(const std::optional<std::int64_t>& us) {
  // The test is for a value being there, not for its size: a measured time of 0 is shown as a
  // number, not as "-".
  return us ? milliseconds_text(*us) : "-";
}

// A node stack reads as whom it admits; failing, as the reason it failed.
std::string result_of(const PoolResult& result) {
  // The admission goes first, so the reason code is shown only for a result that has no admission
  // set.
  if (result.admits) return std::string(admission_words(*result.admits));
  return std::string(reason_code(result.reason));
}

Row row_of(const PoolResult& result) {
  // The cells are in the order of the header in pool_table. The stack cell is filled even when
  // that column is hidden, as line_of is what leaves it out.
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

std::vector<std::string> pool_table(std::span<const PoolResult> results, bool explain,
                                    TargetFields fields) {
  const Row header = {"name",           "stack",        "endpoint", "result",
                      "tcp_connect_ms", "handshake_ms", "reply_ms"};
  // Comparing with the first result is enough: if none differs from it, all are alike. With no
  // results the lambda never runs, so front() is not called on an empty span.
  const bool stacks_shown = std::any_of(results.begin(), results.end(), [&](const auto& result) {
    return result.stack != results.front().stack;
  });
  // Each row is made twice, for the widths and for its line, rather than all kept at once.
  std::array<std::size_t, COLUMNS> widths{};
  auto widen = [&widths](const Row& row) {
    for (std::size_t i = 0; i < COLUMNS; ++i) widths[i] = std::max(widths[i], width_of(row[i]));
  };
  // The header counts towards the widths, so a column holding only "-" is still as wide as its
  // title.
  widen(header);
  for (const PoolResult& result : results) widen(row_of(result));

  auto line_of = [&widths, stacks_shown](const Row& row) {
    std::string line;
    for (std::size_t i = 0; i < COLUMNS; ++i) {
      if (i == STACK_COLUMN && !stacks_shown) continue;
      // The widths are unsigned, so this subtraction relies on widen having seen this very row: a
      // cell wider than its column would wrap round to a huge padding.
      const std::string padding(widths[i] - width_of(row[i]), ' ');
      // The gap belongs to the cell after it, so a skipped stack column takes its gap along.
      if (i > 0) line += GAP;
      if (i >= FIRST_NUMBER_COLUMN) line += padding;
      line += row[i];
      // No blanks at the end of the line: the last column is right-aligned.
      if (i < FIRST_NUMBER_COLUMN) line += padding;
    }
    return line;
  };
  std::vector<std::string> lines;
  // Room for the header and one line a target; the lines added by explain may make the vector grow
  // past it.
  lines.reserve(results.size() + 1);
  lines.push_back(line_of(header));
  for (const PoolResult& result : results) {
    lines.push_back(line_of(row_of(result)));
    if (explain && result.admits) {
      lines.push_back(std::string(DIAGNOSIS_INDENT) +
                      std::string(admission_sentence(*result.admits)));
    } else if (explain && !result.healthy()) {
      // The names are chosen row by row, since a node stack is described by other fields than the
      // rest. The context and the sentence below share them, so both call an input the same.
      const InputNames names =
          pool_target_names(result.name, result.endpoint,
                            result.stack == PoolStack::Node ? node_stack_fields(fields) : fields);
      lines.push_back(
          std::string(DIAGNOSIS_INDENT) +
          reason_sentence(result.reason,
                          detail_context_of(result.empty_input, result.facts, result.failed_step,
                                            result.failed_option, result.detail_context, names),
                          names));
      // What the sentence asks to compare with the node's configuration.
      if (result.reason == Reason::HandshakeRejected && !result.server_key.empty()) {
        lines.push_back(std::string(DIAGNOSIS_INDENT) + "The server key derived from " + names.key +
                        " (Z85): " + std::string(result.server_key));
      }
    }
  }
  return lines;
}

std::string pool_summary_line(const PoolSummary& summary) {
  const PoolHealth& health = summary.health;
  std::string line = plural(summary.targets, "target", "targets") + ": ";
  // The loop writes only the reasons listed in by_reason, so a count of zero is put in front here:
  // "2 targets: 0 ok, 2 refused".
  if (summary.ok == 0) line += "0 ok, ";
  for (std::size_t i = 0; i < summary.by_reason.size(); ++i) {
    if (i > 0) line += ", ";
    line += std::to_string(summary.by_reason[i].second) + " " +
            std::string(reason_code(summary.by_reason[i].first));
  }
  line += "; tolerates " + plural(health.tolerated(), "failure", "failures");
  // An interruption takes the place of either consensus verdict, whatever the counts so far would
  // say.
  if (summary.interrupted_by) {
    line += "; interrupted by " + *summary.interrupted_by;
  } else if (health.consensus_reachable()) {
    line += "; consensus reachable";
  } else {
    // The number needed is the total less the failures tolerated: with 7 targets and 2 tolerated,
    // 5 must answer.
    line += "; consensus not reachable: " + std::to_string(health.answering()) + " of " +
            std::to_string(health.total) + " answer, " +
            std::to_string(health.total - health.tolerated()) + " needed";
  }
  return line;
}

std::string unproven_text(std::span<const PoolResult> results, const UnprovenLedger& unproven) {
  const std::string asked(results[unproven.asked].name);
  switch (unproven.why) {
    case ProofFailure::NoAnswer:
      return "no answer from " + asked;
    case ProofFailure::NoProof:
      return asked + " answered with no proof";
    case ProofFailure::AnotherLedger:
      return asked + "'s proof is of another ledger";
    case ProofFailure::DoesNotVerify:
      return asked + "'s proof does not verify";
  }
  return "no answer from " + asked;
}

std::optional<std::string> pool_ledger_line(std::span<const PoolResult> results,
                                            const PoolSummary& summary) {
  if (!summary.ledger) return std::nullopt;
  const PoolAgreement& agreement = *summary.ledger;
  const LedgerTally& tally = agreement.tally;
  std::string line;
  // Appends one group to the line. The heading travels in the first separator, so an empty group
  // leaves no trace, and later items follow a comma: "; behind: Node4 (10), Node5 (9)". As it
  // writes straight into line, the order of the calls is the order of the text.
  auto name_each = [&](std::string_view group, const auto& items, auto&& describe) {
    std::string separator = "; " + std::string(group) + ": ";
    for (const auto& item : items) {
      line += separator + describe(item);
      separator = ", ";
    }
  };
  auto transactions = [](std::int64_t size) {
    return plural(static_cast<std::size_t>(size), "transaction", "transactions");
  };
  if (const LedgerGroup* majority = agreement.majority()) {
    line = "pool ledger: " + std::to_string(majority->nodes.size()) + " of " +
           plural(tally.answering, "answering node", "answering nodes") +
           (majority->nodes.size() == 1 ? " agrees" : " agree") + " on " +
           transactions(majority->size) + " (root " + majority->root + ")";
    // The indexes handed to this must be of nodes that gave a ledger, since it is read here
    // without a test.
    const auto sized = [&](std::size_t i) {
      return std::string(results[i].name) + " (" + std::to_string(results[i].ledger->size) + ")";
    };
    name_each("behind", agreement.behind, sized);
    name_each("ahead", agreement.ahead, sized);
    name_each("diverged", agreement.diverged, [&](std::size_t i) {
      return std::string(results[i].name) + " (root " + std::string(results[i].ledger->root) + ")";
    });
    // Two nodes are involved in each item: unproven.node is the one whose ledger is listed, and
    // unproven.asked, read in unproven_text, is the one that was to prove it.
    name_each("unproven", agreement.unproven, [&](const UnprovenLedger& unproven) {
      const PoolResult& result = results[unproven.node];
      return std::string(result.name) + " (" + std::to_string(result.ledger->size) + "; " +
             unproven_text(results, unproven) + ")";
    });
  } else {
    // Without a majority there is nothing to be behind or ahead of, so each ledger is listed with
    // the nodes that hold it.
    line = "pool ledger: no majority among " +
           plural(tally.answering, "answering node", "answering nodes");
    std::string separator = ": ";
    for (const LedgerGroup& group : tally.ledgers) {
      line += separator + transactions(group.size) + " (root " + group.root + ") on ";
      for (std::size_t k = 0; k < group.nodes.size(); ++k) {
        if (k > 0) line += ", ";
        line += results[group.nodes[k]].name;
      }
      // Commas already part the nodes within a ledger, so the ledgers are parted by semicolons.
      separator = "; ";
    }
  }
  // Written after either form of the line, as the unread nodes come from the tally and not from
  // the agreement.
  name_each("unread", tally.unread, [&](std::size_t i) { return std::string(results[i].name); });
  return line;
}

std::string pool_genesis_line(const GenesisCounts& genesis) {
  std::string line = "genesis: " + plural(genesis.transactions, "transaction", "transactions") +
                     ", " + plural(genesis.validators, "validator", "validators");
  std::string separator = "; not counted: ";
  for (const NotCounted& node : genesis.not_counted) {
    line += separator + (node.name.empty() ? "" : node.name + " ") + "(line " +
            std::to_string(node.line) + ": " + node.why + ")";
    separator = ", ";
  }
  return line;
}

}  // namespace curve_probe
