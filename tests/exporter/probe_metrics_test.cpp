// The /probe answer read back as Prometheus text: every family with its HELP and TYPE lines,
// exactly one reason series, the phases adding up to what the timings say.
#include "exporter/probe_metrics.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "prometheus_text.hpp"

namespace curve_probe::exporter {
namespace {

using testing::MetricText;
using testing::parse_metric_text;

// Fills ProbeOutcome values by hand, renders them with render_probe_metrics and parses the text
// back, so no node or network takes part. Both tests lean on this list: the first compares it,
// names and order alike, with a rendering that has no ledger, and the second uses its length as
// the index where the ledger families start. A family added, dropped or moved in the renderer
// therefore needs the same change here.
constexpr std::string_view FAMILIES[] = {
    "probe_success",           "probe_duration_seconds", "probe_curve_duration_seconds",
    "probe_curve_reason_info", "probe_curve_tries",      "probe_ip_protocol",
};

struct Case {
  Reason reason;
  // Microseconds from one common start, not lengths of phases: 400, 2,900 and 3,200 give phases of
  // 0.0004 s, then 2,500 us = 0.0025 s, then 300 us = 0.0003 s. An absent mark means the step was
  // not reached, and its phase is expected as 0.
  std::optional<std::int64_t> tcp_us, handshake_us, reply_us;
  std::int32_t tries;
  int ip_protocol;
  double tcp, handshake, reply;  // the phases in seconds
};

TEST(ProbeMetrics, EveryFamilyAlwaysWithOneReasonSeries) {
  const Case cases[] = {
      {Reason::Ok, 400, 2'900, 3'200, 1, 4, 0.0004, 0.0025, 0.0003},
      {Reason::NoReply, 500, 1'500, std::nullopt, 2, 6, 0.0005, 0.001, 0},
      {Reason::NoHandshake, 700, std::nullopt, std::nullopt, 1, 4, 0.0007, 0, 0},
      {Reason::Refused, std::nullopt, std::nullopt, std::nullopt, 1, 4, 0, 0, 0},
      {Reason::InvalidAddress, std::nullopt, std::nullopt, std::nullopt, 0, 4, 0, 0, 0},
      // Out of order (never from a real probe): no negative phase, and none that was reached is
      // 0; nor where two steps were seen at the same time.
      {Reason::NoReply, 900, 800, std::nullopt, 1, 4, 0.0009, 1e-9, 0},
      {Reason::Ok, 400, 400, 400, 1, 4, 0.0004, 1e-9, 1e-9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(reason_code(c.reason)));
    ProbeOutcome outcome;
    outcome.reason = c.reason;
    outcome.replied = c.reason == Reason::Ok;
    outcome.tries = c.tries;
    outcome.elapsed_us = 4'250'000;
    const auto ns = [](std::optional<std::int64_t> us) {
      return us ? std::optional<std::int64_t>(*us * 1000) : std::nullopt;
    };
    outcome.timings = StepTimings{c.tcp_us,     c.handshake_us,     c.reply_us,
                                  ns(c.tcp_us), ns(c.handshake_us), ns(c.reply_us)};
    const MetricText text = parse_metric_text(render_probe_metrics(outcome, c.ip_protocol));
    ASSERT_EQ(text.error, "");

    std::vector<std::string> names;
    for (const auto& family : text.families) {
      names.push_back(family.name);
      EXPECT_EQ(family.type, "gauge") << family.name;
      EXPECT_FALSE(family.help.empty()) << family.name;
      EXPECT_FALSE(family.samples.empty()) << family.name;
    }
    EXPECT_EQ(names, std::vector<std::string>(std::begin(FAMILIES), std::end(FAMILIES)));

    EXPECT_EQ(text.find("probe_success")->value(), c.reason == Reason::Ok ? 1 : 0);
    EXPECT_DOUBLE_EQ(*text.find("probe_duration_seconds")->value(), 4.25);
    const auto* phases = text.find("probe_curve_duration_seconds");
    ASSERT_EQ(phases->samples.size(), 3U);
    EXPECT_DOUBLE_EQ(*phases->value({{"phase", "tcp_connect"}}), c.tcp);
    EXPECT_DOUBLE_EQ(*phases->value({{"phase", "handshake"}}), c.handshake);
    EXPECT_DOUBLE_EQ(*phases->value({{"phase", "reply"}}), c.reply);
    const auto* reason = text.find("probe_curve_reason_info");
    ASSERT_EQ(reason->samples.size(), 1U);
    EXPECT_EQ(reason->value({{"reason", std::string(reason_code(c.reason))}}), 1);
    EXPECT_EQ(text.find("probe_curve_tries")->value(), c.tries);
    EXPECT_EQ(text.find("probe_ip_protocol")->value(), c.ip_protocol);
  }
}

// The ledger's two families follow the others, and only with a ledger: a node that answered
// without one (or a probe with no answer) has neither, rather than a size of 0.
// A node port succeeds when it proved its key, refusing this probe or not; the info family says
// whom it admits, and is absent where it failed.
TEST(ProbeMetrics, NodeStackSucceedsWhenItProvedItsKey) {
  struct NodeCase {
    Reason reason;
    std::optional<std::int64_t> handshake_us;
    double success;
    const char* admits;  // nullptr: no probe_curve_node_stack_info
  };
  const NodeCase cases[] = {
      {Reason::AuthRejected, std::nullopt, 1, "validators_only"},
      {Reason::Ok, 900, 1, "open_to_any_client"},
      {Reason::NoReply, 900, 1, "open_to_any_client"},  // the handshake is what admits
      {Reason::HandshakeRejected, std::nullopt, 0, nullptr},
      {Reason::Refused, std::nullopt, 0, nullptr},
  };
  for (const NodeCase& c : cases) {
    SCOPED_TRACE(std::string(reason_code(c.reason)));
    ProbeOutcome outcome;
    outcome.reason = c.reason;
    outcome.replied = c.reason == Reason::Ok;
    outcome.tries = 1;
    outcome.timings = StepTimings{400, c.handshake_us, std::nullopt};
    const MetricText text = parse_metric_text(render_probe_metrics(outcome, 4, PoolStack::Node));
    ASSERT_EQ(text.error, "");
    EXPECT_EQ(text.find("probe_success")->value(), c.success);
    const auto* info = text.find("probe_curve_node_stack_info");
    if (c.admits == nullptr) {
      EXPECT_EQ(info, nullptr);
      continue;
    }
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->samples.size(), 1U);
    EXPECT_EQ(info->value({{"admits", c.admits}}), 1);
    // Of a client port the same outcome is what it always was.
    const MetricText client = parse_metric_text(render_probe_metrics(outcome, 4));
    EXPECT_EQ(client.find("probe_success")->value(), c.reason == Reason::Ok ? 1 : 0);
    EXPECT_EQ(client.find("probe_curve_node_stack_info"), nullptr);
  }
}

// The ledger's two families follow the others, and only with a ledger: a node that answered
// without one (or a probe with no answer) has neither, rather than a size of 0.
TEST(ProbeMetrics, LedgerFamiliesOnlyWithTheNodesLedger) {
  const std::string root = "3Jd9qTvb4kVUrSDBDyNEbDgMaQhRUJiPnCPbyXaoGqYX";
  struct LedgerCase {
    const char* what;
    std::int64_t size;
    // Varied between the cases without an expectation of its own: with or without it, the same two
    // families must come out.
    std::optional<std::int64_t> view_no;
  };
  // The empty ledger is the case that separates a size of 0 from no ledger at all: it still has to
  // produce both families.
  const LedgerCase cases[] = {
      {"a consistency proof", 12, 3},
      {"an empty ledger", 0, std::nullopt},
      // Beyond 32 bits and still exact in a double.
      {"a long ledger", std::int64_t{1} << 40U, 0},
  };
  for (const LedgerCase& c : cases) {
    SCOPED_TRACE(c.what);
    ProbeOutcome outcome;
    outcome.reason = Reason::Ok;
    outcome.replied = true;
    outcome.tries = 1;
    outcome.ledger = PoolLedger{"CONSISTENCY_PROOF", 0, c.size, root, c.view_no, std::nullopt};
    const MetricText text = parse_metric_text(render_probe_metrics(outcome, 4));
    ASSERT_EQ(text.error, "");
    // Must hold before the indexing below: six common families plus two put the size at index 6
    // and the root at index 7.
    ASSERT_EQ(text.families.size(), std::size(FAMILIES) + 2);
    const auto& size = text.families[std::size(FAMILIES)];
    EXPECT_EQ(size.name, "probe_curve_ledger_size");
    EXPECT_EQ(size.type, "gauge");
    EXPECT_FALSE(size.help.empty());
    EXPECT_EQ(size.value(), static_cast<double>(c.size));
    const auto& info = text.families[std::size(FAMILIES) + 1];
    EXPECT_EQ(info.name, "probe_curve_ledger_root_info");
    EXPECT_EQ(info.type, "gauge");
    EXPECT_FALSE(info.help.empty());
    ASSERT_EQ(info.samples.size(), 1U);
    EXPECT_EQ(info.value({{"root", root}}), 1);
  }

  // A success with the ledger left unset: both families must be absent, yet probe_success stays 1,
  // so a missing ledger does not count as a failed probe.
  ProbeOutcome unread;
  unread.reason = Reason::Ok;
  unread.replied = true;
  const MetricText text = parse_metric_text(render_probe_metrics(unread, 4));
  ASSERT_EQ(text.error, "");
  EXPECT_EQ(text.find("probe_curve_ledger_size"), nullptr);
  EXPECT_EQ(text.find("probe_curve_ledger_root_info"), nullptr);
  EXPECT_EQ(text.find("probe_success")->value(), 1);
}

// The path's families come only with a traced path; the last hop's only where a hop answered.
TEST(ProbeMetrics, PathFamiliesOnlyWithATracedPath) {
  ProbeOutcome outcome;
  outcome.reason = Reason::TcpTimeout;
  EXPECT_EQ(parse_metric_text(render_probe_metrics(outcome, 4)).find("probe_curve_path_hops"),
            nullptr);
  TracedPath path;
  path.destination = "198.18.4.2";
  for (int ttl = 1; ttl <= 5; ++ttl) path.hops.push_back(TraceHop{ttl, {}, {}, {}, {}});
  outcome.path = path;
  MetricText text = parse_metric_text(render_probe_metrics(outcome, 4));
  ASSERT_EQ(text.error, "");
  EXPECT_EQ(text.find("probe_curve_path_hops")->value(), 0);
  EXPECT_EQ(text.find("probe_curve_path_reached")->value(), 0);
  EXPECT_EQ(text.find("probe_curve_path_last_hop_info"), nullptr);

  for (const int answered : {0, 2}) {
    outcome.path->hops[static_cast<std::size_t>(answered)].address =
        "198.18." + std::to_string(answered + 1) + ".2";
    outcome.path->hops[static_cast<std::size_t>(answered)].answer = HopAnswer::TimeExceeded;
  }
  text = parse_metric_text(render_probe_metrics(outcome, 4));
  ASSERT_EQ(text.error, "");
  EXPECT_EQ(text.find("probe_curve_path_hops")->value(), 2);
  const auto* last = text.find("probe_curve_path_last_hop_info");
  ASSERT_NE(last, nullptr);
  ASSERT_EQ(last->samples.size(), 1U);
  EXPECT_EQ(last->value({{"address", "198.18.3.2"}, {"ttl", "3"}}), 1);
}

}  // namespace
}  // namespace curve_probe::exporter
