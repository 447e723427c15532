// The pool reports over hand-made outcomes: the table and summary, the JSON document and lines,
// the plugin line, and the exit statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keys/server_key.hpp"
#include "pool/pool_results.hpp"
#include "report/input_names.hpp"
#include "report/pool_report_json.hpp"
#include "report/pool_report_nagios.hpp"
#include "report/pool_report_text.hpp"
#include "report/report_json.hpp"

namespace curve_probe {
namespace {

constexpr std::string_view DEST = "AKnL4NNf3DGWZJS6cPknBuEGnVsV4A4m5tgebLHaRSZ9";

// Step times in microseconds; a step left unset was not completed, and shows as "-" in the table,
// null in JSON and, for the reply, U in the plugin line.
struct Steps {
  std::optional<std::int64_t> tcp_connect_us;
  std::optional<std::int64_t> handshake_us;
  std::optional<std::int64_t> reply_us;
};

// A target and what its probe found, before the run keeps what its report needs.
struct Probed {
  PoolTarget target;
  ProbeOutcome outcome;
};

// Fills in an outcome consistent with its reason: one try and a reply for Ok, three tries and no
// reply for anything else. The steps are taken as given, so an Ok result without steps has no
// reply time. Endpoint and target carry the same port, and the key is a fixed Z85 text that the
// explained table is expected to repeat.
Probed result(std::string name, Reason reason, Steps steps = {}, const std::string& port = "9702") {
  PoolTarget target{std::move(name),
                    std::string(DEST),
                    "127.0.0.1",
                    port,
                    1,
                    try_derive_curve_server_key(DEST).value()};
  ProbeOutcome outcome;
  outcome.endpoint = "tcp://127.0.0.1:" + port;
  outcome.server_key = "rq:rM>}U?@Lns47E1%kR.o@n%FcmmsL/@{H8]yf7";
  outcome.reason = reason;
  outcome.tries = reason == Reason::Ok ? 1 : 3;
  outcome.replied = reason == Reason::Ok;
  outcome.timings = {steps.tcp_connect_us, steps.handshake_us, steps.reply_us};
  return Probed{std::move(target), std::move(outcome)};
}

// As the run keeps them, with every text any format shows.
PoolResults keep(const std::vector<Probed>& probed) {
  // Targets are collected first because PoolResults takes them all at once; each outcome is then
  // recorded under the same index, so the order of `probed` is the order of every report. The
  // finished JSON line is handed over with the outcome, and pool_json's target objects are later
  // compared with such lines.
  std::vector<PoolTarget> targets;
  targets.reserve(probed.size());
  for (const Probed& one : probed) targets.push_back(one.target);
  PoolResults results(targets, true);
  for (std::size_t i = 0; i < probed.size(); ++i) {
    results.record(i, probed[i].outcome,
                   pool_json_line(probed[i].target.name, PoolStack::Client, probed[i].outcome));
  }
  return results;
}

// In milliseconds these read 0.497, 1.234 and 2.923, and the reply is 0.002923 s in the plugin
// line. SECURED stops after the handshake, as a node that never replies would leave it.
constexpr Steps ANSWERED{497, 1'234, 2'923};
constexpr Steps SECURED{510, 1'300, std::nullopt};

// Seven nodes: five answer, one refuses, one never replies.
std::vector<Probed> seven_nodes() {
  return {result("alpha", Reason::Ok, ANSWERED, "9701"),
          result("beta", Reason::Refused, {}, "9702"),
          result("gamma", Reason::Ok, {1'000, 12'000, 123'456}, "9703"),
          result("delta", Reason::Ok, ANSWERED, "9704"),
          result("epsilon", Reason::NoReply, SECURED, "9705"),
          result("zeta", Reason::Ok, ANSWERED, "9706"),
          result("eta", Reason::Ok, ANSWERED, "9707")};
}

// Names follow the position: the result at index i is called n(i + 1), taken from the size before
// the push, so the third reason belongs to n3.
std::vector<Probed> pool_of(const std::vector<Reason>& reasons) {
  std::vector<Probed> results;
  results.reserve(reasons.size());
  for (const Reason reason : reasons) {
    results.push_back(result("n" + std::to_string(results.size() + 1), reason,
                             reason == Reason::Ok ? ANSWERED : Steps{}));
  }
  return results;
}

TEST(PoolReport, TableAlignsColumnsInFileOrder) {
  const auto results = keep(seven_nodes());
  // Names and endpoints are aligned left, times right under their headings, with two spaces
  // between columns. The name column is as wide as its longest entry, epsilon with 7 characters,
  // so "beta" is followed by five spaces. Times have three decimals, 12'000 microseconds being
  // 12.000.
  const std::vector<std::string> expected = {
      "name     endpoint              result    tcp_connect_ms  handshake_ms  reply_ms",
      "alpha    tcp://127.0.0.1:9701  ok                 0.497         1.234     2.923",
      "beta     tcp://127.0.0.1:9702  refused                -             -         -",
      "gamma    tcp://127.0.0.1:9703  ok                 1.000        12.000   123.456",
      "delta    tcp://127.0.0.1:9704  ok                 0.497         1.234     2.923",
      "epsilon  tcp://127.0.0.1:9705  no_reply           0.510         1.300         -",
      "zeta     tcp://127.0.0.1:9706  ok                 0.497         1.234     2.923",
      "eta      tcp://127.0.0.1:9707  ok                 0.497         1.234     2.923",
  };
  EXPECT_EQ(pool_table(results.all(), false), expected);
}

TEST(PoolReport, ExplainFollowsEachFailedRowWithItsDiagnosisNamingTheTarget) {
  auto probed = seven_nodes();
  probed[1].outcome.detail_context = "connect(): Connection refused";
  const auto lines = pool_table(keep(probed).all(), true);
  ASSERT_EQ(lines.size(), 10U);
  EXPECT_EQ(lines[2].substr(0, 5), "beta ");
  EXPECT_EQ(
      lines[3],
      "    The TCP connection was refused (connect(): Connection refused): nothing listens on "
      "that address and port, or a firewall rejects the connection; check that the node "
      "runs and listens on PORT of target beta at tcp://127.0.0.1:9702, then the firewall "
      "rules on the way.");
  EXPECT_EQ(lines[4].substr(0, 6), "gamma ");
  EXPECT_EQ(lines[6].substr(0, 8), "epsilon ");
  EXPECT_EQ(lines[7],
            "    The CURVE handshake succeeded but the node did not answer the request within the "
            "waits; check that the node is running normally, or allow longer waits.");
  EXPECT_EQ(lines[8].substr(0, 5), "zeta ");
}

TEST(PoolReport, TableCountsCharactersNotBytes) {
  // "ü" is one character but two bytes in UTF-8. The name column is 4 wide because of its heading,
  // so "ü" needs three spaces of padding and two of separation. Padding by bytes would give it one
  // space fewer and shift its endpoint out of line.
  const auto results =
      keep({result("ü", Reason::Ok, ANSWERED), result("uu", Reason::Ok, ANSWERED)});
  const auto lines = pool_table(results.all(), false);
  EXPECT_EQ(lines[1].substr(0, lines[1].find("tcp")), "ü     ");
  EXPECT_EQ(lines[2].substr(0, lines[2].find("tcp")), "uu    ");
}

TEST(PoolReport, ExplainShowsTheDerivedKeyTheHandshakeRejectedSentenceAsksToCompare) {
  auto probed = seven_nodes();
  probed[1].outcome.reason = Reason::HandshakeRejected;
  const auto lines = pool_table(keep(probed).all(), true);
  // One line more than with a refusal: heading, seven rows, beta's diagnosis, beta's derived key
  // and epsilon's diagnosis. The sentence asks the reader to compare the key, so the key has to
  // stand right below it.
  ASSERT_EQ(lines.size(), 11U);
  EXPECT_NE(lines[3].find("compare the derived server key"), std::string::npos) << lines[3];
  EXPECT_EQ(lines[4],
            "    The server key derived from DEST (Z85): rq:rM>}U?@Lns47E1%kR.o@n%FcmmsL/@{H8]yf7");
  EXPECT_EQ(lines[5].substr(0, 6), "gamma ");
}

// One long name must not widen every line of the report: the table cuts it, the JSON keeps it.
TEST(PoolReport, TableCutsLongNamesAndEndpointsToAWidthJsonKeepsThemWhole) {
  const std::string long_name(1'000'000, 'n');
  // 40 characters but 43 bytes, so this name is at the limit only if characters are counted; a
  // limit in bytes would cut it.
  const std::string forty = std::string(37, 'a') + "\u00e9\u00e9\u00e9";  // 40 characters
  auto wide = result(long_name, Reason::Ok, ANSWERED);
  wide.outcome.endpoint = "tcp://" + std::string(300, 'h') + ":9702";
  const auto results = keep({wide, result(forty, Reason::Ok, ANSWERED)});
  const auto lines = pool_table(results.all(), false);
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[1].substr(0, 40), std::string(37, 'n') + "...");
  EXPECT_EQ(lines[1].substr(42, 64), "tcp://" + std::string(55, 'h') + "...");
  EXPECT_EQ(lines[2].substr(0, forty.size()), forty);  // as wide as allowed: whole
  for (const std::string& line : lines) EXPECT_LT(line.size(), 200U);
  const auto json =
      nlohmann::json::parse(pool_json(results.all(), summarize_pool(results.all(), 0)));
  EXPECT_EQ(json["targets"][0]["name"], long_name);
}

TEST(PoolReport, TableShowsTheProbesEndpointElseTheTargets) {
  const struct {
    std::optional<std::string> probes;
    std::string shown;
  } cases[] = {
      {std::nullopt, "tcp://127.0.0.1:9702"},
      {"tcp://127.0.0.1:9702", "tcp://127.0.0.1:9702"},
      {"tcp://[::1]:1", "tcp://[::1]:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    auto probed = result("alpha", Reason::Refused);
    probed.outcome.endpoint = c.probes;
    const auto results = keep({probed});
    EXPECT_EQ(results[0].endpoint, c.shown);
    EXPECT_EQ(pool_table(results.all(), false).at(1).substr(7, c.shown.size()), c.shown);
  }
}

TEST(PoolReport, SummaryCountsReasonsAndTellsThePoolsHealth) {
  using enum Reason;
  // The tolerated failures fit (n - 1) / 3 rounded down: 2 of 7, 1 of 4, 0 of 1; consensus needs
  // the rest, 3 of 4. Reasons come in a fixed order, not in the order met: the second pool starts
  // with NoReply, yet refused is told first. The ok count is shown even when it is 0.
  const struct {
    std::vector<Reason> reasons;
    std::string line;
  } cases[] = {
      {{Ok, Refused, Ok, Ok, NoReply, Ok, Ok},
       "7 targets: 5 ok, 1 refused, 1 no_reply; tolerates 2 failures; consensus reachable"},
      {{NoReply, Refused, NoReply, Ok},
       "4 targets: 1 ok, 1 refused, 2 no_reply; tolerates 1 failure; consensus not reachable: "
       "1 of 4 answer, 3 needed"},
      {{Ok}, "1 target: 1 ok; tolerates 0 failures; consensus reachable"},
      {{TcpTimeout},
       "1 target: 0 ok, 1 tcp_timeout; tolerates 0 failures; consensus not reachable: 0 of 1 "
       "answer, 1 needed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto results = keep(pool_of(c.reasons));
    const PoolSummary summary = summarize_pool(results.all(), 0);
    EXPECT_EQ(pool_summary_line(summary), c.line);
    // Each target has exactly one reason, so the counts must add up to the number of targets.
    std::size_t counted = 0;
    for (const auto& [reason, count] : summary.by_reason) counted += count;
    EXPECT_EQ(counted, c.reasons.size());
  }
}

TEST(PoolReport, JsonDocumentHoldsEachTargetAndTheSummary) {
  auto probed = seven_nodes();
  // 0xFF can't occur in UTF-8, and the JSON library by default throws when asked to write such a
  // string. The byte is expected back as U+FFFD, the bytes EF BF BD, so one odd error text cannot
  // cost the whole document.
  probed[1].outcome.detail_context = "not UTF-8: \xFF";
  const auto results = keep(probed);
  const auto json = nlohmann::ordered_json::parse(
      pool_json(results.all(), summarize_pool(results.all(), 1'500'250)));

  ASSERT_EQ(json["targets"].size(), 7U);
  const auto& alpha = json["targets"][0];
  // "name" and "stack" first, then the single run's object as it is.
  nlohmann::ordered_json expected_alpha = {{"name", "alpha"}, {"stack", "client"}};
  // The object of a single run is appended to the two pool fields. An ordered_json keeps and
  // compares its members in order, so this equality pins the order of the keys too.
  expected_alpha.update(probe_json(probed[0].outcome, command_line_names()));
  EXPECT_EQ(alpha, expected_alpha);
  EXPECT_EQ(alpha["name"], "alpha");
  EXPECT_EQ(alpha["endpoint"], "tcp://127.0.0.1:9701");
  EXPECT_EQ(alpha["possible"], true);
  EXPECT_EQ(alpha["reason"], "ok");
  EXPECT_DOUBLE_EQ(alpha["timings_ms"]["reply"].get<double>(), 2.923);
  const auto& beta = json["targets"][1];
  EXPECT_EQ(beta["reason"], "refused");
  EXPECT_TRUE(beta["detail"].get<std::string>().starts_with(
      "The TCP connection was refused (not UTF-8: \xEF\xBF\xBD): "))
      << beta["detail"];

  EXPECT_TRUE(beta["timings_ms"]["tcp_connect"].is_null());
  EXPECT_EQ(json["targets"][4]["name"], "epsilon");

  // Reasons that did not occur are left out of by_reason, while interrupted_by and ledger are
  // present as null. The 1'500'250 microseconds passed in come out as 1500.25 ms.
  const auto expected_summary = nlohmann::ordered_json::parse(
      R"({"total": 7, "ok": 5, "failed": 2, "by_reason": {"ok": 5, "refused": 1, "no_reply": 1},
          "tolerated_failures": 2, "consensus_reachable": true, "elapsed_ms": 1500.25,
          "interrupted_by": null, "ledger": null})");
  EXPECT_EQ(json["summary"], expected_summary);
}

TEST(PoolReport, JsonLineIsTheDocumentsTargetObject) {
  const auto probed = seven_nodes();
  const auto results = keep(probed);
  const auto document =
      nlohmann::json::parse(pool_json(results.all(), summarize_pool(results.all(), 0)));
  // A consumer reads one object per line, so a line must hold no newline. Plain json sorts its
  // keys, so this comparison is about content; the order is pinned in the test above.
  for (std::size_t i = 0; i < probed.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string line =
        pool_json_line(probed[i].target.name, PoolStack::Client, probed[i].outcome);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(line), document["targets"][i]);
  }
}

TEST(PoolReport, NagiosLineNamesFailedAndSlowNodesAndHasPerNodeReplyTimes) {
  using enum Reason;
  // The three members are the number of failures allowed, then the reply times that warn and that
  // are critical, in microseconds. With no number given, the pool's own tolerance decides: one
  // failure of four is a WARNING, two are CRITICAL. An explicit 2 turns the same two failures into
  // a WARNING, and an explicit 0 makes one failure CRITICAL.
  const PoolThresholds tolerated;
  const PoolThresholds none_failed{0, std::nullopt, std::nullopt};
  const PoolThresholds two_failed{2, std::nullopt, std::nullopt};
  const PoolThresholds warn_at_1s{std::nullopt, 1'000'000, std::nullopt};
  const PoolThresholds crit_at_1s{std::nullopt, 500'000, 1'000'000};
  // n3 replies in 1.5 s where it answers.
  const struct {
    std::vector<Reason> reasons;
    PoolThresholds thresholds;
    std::string line;
    int status;
  } cases[] = {
      {{Ok, Ok, Ok, Ok},
       tolerated,
       "CURVE OK - 4 of 4 nodes answer | ok=4 failed=0 n1=0.002923s;;;0; n2=0.002923s;;;0; "
       "n3=1.5s;;;0; n4=0.002923s;;;0;",
       0},
      {{Ok, Refused, Ok, Ok},
       tolerated,
       "CURVE WARNING - 3 of 4 nodes answer; failed: n2 (refused) | ok=3 failed=1 "
       "n1=0.002923s;;;0; n2=U;;;0; n3=1.5s;;;0; n4=0.002923s;;;0;",
       1},
      {{Ok, Refused, NoReply, Ok},
       tolerated,
       "CURVE CRITICAL - 2 of 4 nodes answer, consensus not reachable; failed: n2 (refused), n3 "
       "(no_reply) | ok=2 failed=2 n1=0.002923s;;;0; n2=U;;;0; n3=U;;;0; n4=0.002923s;;;0;",
       2},
      {{Ok, Refused, NoReply, Ok},
       two_failed,
       "CURVE WARNING - 2 of 4 nodes answer, 2 failed, within --max-failed 2, though consensus "
       "needs 3; failed: n2 (refused), n3 (no_reply) | ok=2 failed=2 n1=0.002923s;;;0; n2=U;;;0; "
       "n3=U;;;0; n4=0.002923s;;;0;",
       1},
      {{Ok, TcpTimeout, Ok, Ok},
       none_failed,
       "CURVE CRITICAL - 3 of 4 nodes answer, 1 failed, more than --max-failed 0; failed: n2 "
       "(tcp_timeout) | ok=3 failed=1 "
       "n1=0.002923s;;;0; n2=U;;;0; n3=1.5s;;;0; n4=0.002923s;;;0;",
       2},
      {{Ok, Ok, Ok, Ok},
       warn_at_1s,
       "CURVE WARNING - 4 of 4 nodes answer; slow: n3 (1.5 s) | ok=4 failed=0 "
       "n1=0.002923s;1;;0; n2=0.002923s;1;;0; n3=1.5s;1;;0; n4=0.002923s;1;;0;",
       1},
      {{Ok, Ok, Ok, Ok},
       crit_at_1s,
       "CURVE CRITICAL - 4 of 4 nodes answer; slow: n3 (1.5 s) | ok=4 failed=0 "
       "n1=0.002923s;0.5;1;0; n2=0.002923s;0.5;1;0; n3=1.5s;0.5;1;0; n4=0.002923s;0.5;1;0;",
       2},
      {{Ok, Ok, NoReply, Ok},
       warn_at_1s,
       "CURVE WARNING - 3 of 4 nodes answer; failed: n3 (no_reply) | ok=3 failed=1 "
       "n1=0.002923s;1;;0; "
       "n2=0.002923s;1;;0; n3=U;1;;0; n4=0.002923s;1;;0;",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto probed = pool_of(c.reasons);
    // Index 2 is n3, so each case needs at least three reasons. The check leaves an n3 that failed
    // without a reply time, as in the cases that expect U for it.
    if (probed[2].outcome.timings.reply_us) probed[2].outcome.timings.reply_us = 1'500'000;
    const auto results = keep(probed);
    const PoolSummary summary = summarize_pool(results.all(), 0);
    EXPECT_EQ(pool_nagios_line(results.all(), summary, c.thresholds), c.line);
    EXPECT_EQ(static_cast<int>(pool_nagios_state(results.all(), summary, c.thresholds)), c.status);
  }
}

TEST(PoolReport, AStoppedRunOrOneWithoutWaitsKnowsNothingOfThePool) {
  const auto kept_interrupted =
      keep(pool_of({Reason::Ok, Reason::Interrupted, Reason::Interrupted}));
  const auto interrupted = kept_interrupted.all();
  // The nodes not yet probed count as interrupted, which says nothing about their state. So the
  // result is UNKNOWN even though two of three failing, with none tolerated, would otherwise be
  // CRITICAL, and the text summary names the signal in place of a verdict on consensus.
  PoolSummary stopped = summarize_pool(interrupted, 0);
  stopped.interrupted_by = "SIGTERM";
  stopped.interrupted_signal = 15;
  EXPECT_EQ(pool_nagios_line(interrupted, stopped),
            "CURVE UNKNOWN - interrupted by SIGTERM - 1 of 3 nodes answer, consensus not "
            "reachable; failed: n2 (interrupted), n3 (interrupted) | ok=1 failed=2 "
            "n1=0.002923s;;;0; n2=U;;;0; n3=U;;;0;");
  EXPECT_EQ(pool_nagios_state(interrupted, stopped), NagiosState::Unknown);
  // The shell's convention for a process ended by a signal: 128 plus its number, 143 for SIGTERM.
  EXPECT_EQ(pool_exit_status(stopped), 128 + 15);
  EXPECT_EQ(pool_summary_line(stopped),
            "3 targets: 1 ok, 2 interrupted; tolerates 0 failures; interrupted by SIGTERM");
  EXPECT_EQ(
      nlohmann::ordered_json::parse(pool_json(interrupted, stopped))["summary"]["interrupted_by"],
      "SIGTERM");

  // With no waits allowed no node could answer, so the plugin state is UNKNOWN here as well. The
  // run did end by itself, though: the exit status is the ordinary 1 and interrupted_by stays
  // null.
  const auto kept_unwaited = keep(pool_of({Reason::NoWait, Reason::NoWait}));
  const auto unwaited = kept_unwaited.all();
  const PoolSummary no_wait = summarize_pool(unwaited, 0);
  EXPECT_EQ(pool_nagios_state(unwaited, no_wait), NagiosState::Unknown);
  EXPECT_EQ(pool_exit_status(no_wait), 1);
  EXPECT_TRUE(
      nlohmann::ordered_json::parse(pool_json(unwaited, no_wait))["summary"]["interrupted_by"]
          .is_null());
}

TEST(PoolReport, PerfLabelsAreQuotedWhereNeeded) {
  // Spaces, tabs, equals signs and single quotes would break the label=value list, so such labels
  // are put in single quotes, with a quote inside doubled: o'neil becomes 'o''neil'. Dots, colons
  // and double quotes are kept as they are.
  constexpr struct {
    std::string_view name;
    std::string_view label;
  } cases[] = {
      {"node1", "node1"},
      {"10.0.0.1:9702", "10.0.0.1:9702"},
      {"a b", "'a b'"},
      {"a=b", "'a=b'"},
      {"o'neil", "'o''neil'"},
      {"say\"x\"", "'say\"x\"'"},
      {"tab\there", "'tab\there'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(perf_label(c.name), c.label);
  }
}

TEST(PoolReport, NagiosTextCannotEndThePluginOutputEarly) {
  // The first bar in plugin output separates the text from the performance data. A bar inside a
  // name is therefore written as a slash in both parts, and the line must hold exactly one bar.
  // Node c is Ok but was given no step times, so its value is U too.
  const auto results = keep({result("a|b", Reason::Refused), result("c", Reason::Ok)});
  const std::string line = pool_nagios_line(results.all(), summarize_pool(results.all(), 0));
  EXPECT_EQ(line,
            "CURVE CRITICAL - 1 of 2 nodes answer, consensus not reachable; failed: a/b "
            "(refused) | ok=1 failed=1 a/b=U;;;0; c=U;;;0;");
  EXPECT_EQ(line.find('|'), line.rfind('|'));
}

// with_ledger gives ROOT_A unless told otherwise; ROOT_B serves to put a node of the same size on
// a different ledger.
constexpr std::string_view ROOT_A = "3Jd9wXg5K8vB1mT3rPzQ7yNfHcL2aE6uS4oW9iR1tYbV";
constexpr std::string_view ROOT_B = "7hRz2MbN4qLp8kX1vC5wT9sJ3fG6dY2aE8uW4oQ1iPmZ";

// `probed` with a ledger of `size` transactions and `root` in its answer.
Probed with_ledger(Probed probed, std::int64_t size, std::string_view root = ROOT_A) {
  probed.outcome.ledger =
      PoolLedger{"CONSISTENCY_PROOF", 0, size, std::string(root), 3, std::nullopt};
  return probed;
}

// The summary of `results` with the pool's agreement: the standings given here, as proofs would
// have settled them; the other ledgers of the majority's size agree.
struct Standings {
  // Indices of targets in the order they were given to keep(), not names.
  std::vector<std::size_t> behind, ahead, diverged;
  std::vector<UnprovenLedger> unproven;
};

PoolSummary settled(const PoolResults& results, const Standings& standings = {}) {
  PoolSummary summary = summarize_pool(results.all(), 0);
  auto tally = tally_ledgers(results.all());
  // Where no node's answer holds a ledger there is no tally, and summary.ledger stays unset; the
  // report then has no ledger line at all.
  if (!tally) return summary;
  PoolAgreement agreement = settle_agreement(results.all(), std::move(*tally), {});
  // Being behind, ahead or diverged has a meaning only relative to a majority ledger, so without
  // one the standings passed in are ignored. With one, the lists and the standing of each node are
  // both filled: the summary names nodes from the first and the JSON targets show the second, and
  // setting just one would make the two disagree.
  if (agreement.majority()) {
    agreement.unproven = standings.unproven;
    agreement.behind = standings.behind;
    agreement.ahead = standings.ahead;
    agreement.diverged = standings.diverged;
    for (const std::size_t i : standings.behind) agreement.standing[i] = LedgerStanding::Behind;
    for (const std::size_t i : standings.ahead) agreement.standing[i] = LedgerStanding::Ahead;
    for (const std::size_t i : standings.diverged) agreement.standing[i] = LedgerStanding::Diverged;
    for (const auto& entry : standings.unproven) {
      agreement.standing[entry.node] = LedgerStanding::Unproven;
    }
  }
  summary.ledger = std::move(agreement);
  return summary;
}

// Six nodes on the majority ledger, one of each other standing, one without a ledger, and one
// that failed.
std::vector<Probed> disagreeing_pool() {
  return {with_ledger(result("alpha", Reason::Ok, ANSWERED), 12),  // 0
          with_ledger(result("beta", Reason::Ok, ANSWERED), 10),   // 1
          with_ledger(result("gamma", Reason::Ok, ANSWERED), 12, ROOT_B),
          result("delta", Reason::Ok, ANSWERED),                     // 3
          with_ledger(result("epsilon", Reason::Ok, ANSWERED), 14),  // 4
          result("zeta", Reason::Refused),                           // 5
          with_ledger(result("eta", Reason::Ok, ANSWERED), 12),      // 6
          with_ledger(result("theta", Reason::Ok, ANSWERED), 12),    // 7
          with_ledger(result("iota", Reason::Ok, ANSWERED), 11),     // 8
          with_ledger(result("kappa", Reason::Ok, ANSWERED), 12),    // 9
          with_ledger(result("lambda", Reason::Ok, ANSWERED), 12),   // 10
          with_ledger(result("mu", Reason::Ok, ANSWERED), 12)};      // 11
}

// The numbers are positions in disagreeing_pool(): beta is behind, epsilon ahead, gamma diverged,
// and {8, 0, ...} says that iota was not settled because the proof asked of alpha did not verify.
// Adding or moving a node in that list means changing these as well.
const Standings DISAGREEING{{1}, {4}, {2}, {{8, 0, ProofFailure::DoesNotVerify}}};

TEST(PoolReport, TextAndJsonTellThePoolsAgreementOnItsLedger) {
  const auto results = keep(disagreeing_pool());
  const PoolSummary summary = settled(results, DISAGREEING);
  // Zeta refused, so 11 of the 12 answer; delta answers without a ledger and is counted among them
  // as unread. Six of 11 is more than half, which makes 12 transactions with ROOT_A the reference.
  EXPECT_EQ(pool_ledger_line(results.all(), summary),
            "pool ledger: 6 of 11 answering nodes agree on 12 transactions (root " +
                std::string(ROOT_A) +
                "); behind: beta (10); ahead: epsilon (14); diverged: gamma (root " +
                std::string(ROOT_B) +
                "); unproven: iota (11; alpha's proof does not verify); unread: delta");
  const auto json = nlohmann::ordered_json::parse(pool_json(results.all(), summary));
  const auto& ledger = json["summary"]["ledger"];
  EXPECT_EQ(ledger["size"], 12);
  EXPECT_EQ(ledger["agreeing"], 6);
  EXPECT_EQ(ledger["answering"], 11);
  EXPECT_EQ(ledger["behind"], nlohmann::ordered_json::parse(R"(["beta"])"));
  EXPECT_EQ(ledger["ahead"], nlohmann::ordered_json::parse(R"(["epsilon"])"));
  EXPECT_EQ(ledger["diverged"], nlohmann::ordered_json::parse(R"(["gamma"])"));
  EXPECT_EQ(ledger["unproven"],
            nlohmann::ordered_json::parse(
                R"([{"name": "iota", "asked": "alpha", "why": "does_not_verify"}])"));
  EXPECT_EQ(ledger["unread"], nlohmann::ordered_json::parse(R"(["delta"])"));
  // A ledger is told apart by size and root together. Beta, epsilon and iota carry ROOT_A too, but
  // with sizes 10, 14 and 11, so with the majority and gamma's root there are five groups, the
  // largest first.
  EXPECT_EQ(ledger["roots"].size(), 5U);
  EXPECT_EQ(ledger["roots"][0]["nodes"],
            nlohmann::ordered_json::parse(R"(["alpha", "eta", "theta", "kappa", "lambda", "mu"])"));
  // An empty text stands for a target whose ledger is null: delta, whose answer had none, and
  // zeta, which did not answer.
  const std::vector<std::string> standings = {"agrees",   "behind", "diverged", "",
                                              "ahead",    "",       "agrees",   "agrees",
                                              "unproven", "agrees", "agrees",   "agrees"};
  for (std::size_t i = 0; i < standings.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& target = json["targets"][i];
    if (standings[i].empty()) {
      EXPECT_TRUE(target["ledger"].is_null());
    } else {
      EXPECT_EQ(target["ledger"]["agreement"], standings[i]);
      EXPECT_EQ(target["ledger"]["size"], results[i].ledger->size);
    }
  }

  // The smallest pool also checks the singular forms: one node, "agrees", one transaction.
  const auto one = keep({with_ledger(result("alpha", Reason::Ok, ANSWERED), 1)});
  EXPECT_EQ(pool_ledger_line(one.all(), settled(one)),
            "pool ledger: 1 of 1 answering node agrees on 1 transaction (root " +
                std::string(ROOT_A) + ")");
  // A node that answers without a ledger is not reported as unread when no other node has one;
  // there is simply no line.
  const auto none = keep({result("alpha", Reason::Ok, ANSWERED)});
  EXPECT_EQ(pool_ledger_line(none.all(), settled(none)), std::nullopt);
}

TEST(PoolReport, WithoutAMajorityNoLedgerIsTheReferenceAndEachRootIsNamed) {
  // Beta and delta share a ledger, but gamma counts as answering too, so two of four is just half
  // and no majority. The groups are then listed with the larger first.
  const auto results = keep({with_ledger(result("alpha", Reason::Ok, ANSWERED), 10),
                             with_ledger(result("beta", Reason::Ok, ANSWERED), 12, ROOT_B),
                             result("gamma", Reason::Ok, ANSWERED),
                             with_ledger(result("delta", Reason::Ok, ANSWERED), 12, ROOT_B)});
  const PoolSummary summary = settled(results);
  EXPECT_EQ(pool_ledger_line(results.all(), summary),
            "pool ledger: no majority among 4 answering nodes: 12 transactions (root " +
                std::string(ROOT_B) + ") on beta, delta; 10 transactions (root " +
                std::string(ROOT_A) + ") on alpha; unread: gamma");
  const auto json = nlohmann::ordered_json::parse(pool_json(results.all(), summary));
  const auto& ledger = json["summary"]["ledger"];
  EXPECT_TRUE(ledger["size"].is_null());
  EXPECT_TRUE(ledger["root"].is_null());
  EXPECT_EQ(ledger["agreeing"], 0);
  EXPECT_EQ(ledger["behind"], nlohmann::ordered_json::array());
  EXPECT_EQ(ledger["roots"], nlohmann::ordered_json::parse(
                                 R"([{"size": 12, "root": ")" + std::string(ROOT_B) +
                                 R"(", "nodes": ["beta", "delta"]}, {"size": 10, "root": ")" +
                                 std::string(ROOT_A) + R"(", "nodes": ["alpha"]}])"));
  EXPECT_TRUE(json["targets"][0]["ledger"]["agreement"].is_null());
  // Tells a key that is present with null from a key left out: the node has a ledger, but there is
  // nothing to measure it against.
  EXPECT_TRUE(json["targets"][0]["ledger"].contains("agreement"));
  // Every node answered, so this warning comes from the missing majority alone.
  EXPECT_EQ(pool_nagios_state(results.all(), summary), NagiosState::Warning);
}

TEST(PoolReport, NagiosWarnsOfANodeOffTheMajorityLedgerAndGivesEachNodesSize) {
  // Each node with a ledger gets a second value, its size, under its name with _ledger added; the
  // quoting covers the whole label, as in 'e e_ledger'. In the first pool c has no ledger, and the
  // state is still OK since two of three are a majority. In the second, five of nine agree, and a
  // node off that ledger raises WARNING but not CRITICAL.
  const struct {
    std::string what;
    std::vector<Probed> probed;
    Standings standings;
    std::string line;
    NagiosState state;
  } cases[] = {
      {"all agree",
       {with_ledger(result("a", Reason::Ok, ANSWERED), 12),
        with_ledger(result("b", Reason::Ok, ANSWERED), 12), result("c", Reason::Ok, ANSWERED)},
       {},
       "CURVE OK - 3 of 3 nodes answer | ok=3 failed=0 a=0.002923s;;;0; a_ledger=12;;;0; "
       "b=0.002923s;;;0; b_ledger=12;;;0; c=0.002923s;;;0;",
       NagiosState::Ok},
      {"behind, ahead, diverged and unproven",
       {with_ledger(result("a", Reason::Ok, ANSWERED), 12),
        with_ledger(result("b", Reason::Ok, ANSWERED), 12),
        with_ledger(result("c", Reason::Ok, ANSWERED), 10),
        with_ledger(result("d", Reason::Ok, ANSWERED), 13),
        with_ledger(result("e e", Reason::Ok, ANSWERED), 12, ROOT_B),
        with_ledger(result("f", Reason::Ok, ANSWERED), 12),
        with_ledger(result("g", Reason::Ok, ANSWERED), 12),
        with_ledger(result("h", Reason::Ok, ANSWERED), 11),
        with_ledger(result("i", Reason::Ok, ANSWERED), 12)},
       {{2}, {3}, {4}, {{7, 0, ProofFailure::NoAnswer}}},
       "CURVE WARNING - 9 of 9 nodes answer; ledger behind: c (10); ledger ahead: d (13); ledger "
       "diverged: e e; ledger unproven: h (no answer from a) | ok=9 failed=0 a=0.002923s;;;0; "
       "a_ledger=12;;;0; b=0.002923s;;;0; b_ledger=12;;;0; c=0.002923s;;;0; c_ledger=10;;;0; "
       "d=0.002923s;;;0; d_ledger=13;;;0; 'e e'=0.002923s;;;0; 'e e_ledger'=12;;;0; "
       "f=0.002923s;;;0; f_ledger=12;;;0; g=0.002923s;;;0; g_ledger=12;;;0; h=0.002923s;;;0; "
       "h_ledger=11;;;0; i=0.002923s;;;0; i_ledger=12;;;0;",
       NagiosState::Warning},
      {"a CRITICAL of the failures stays, the ledger's lack of a majority beside them",
       {with_ledger(result("a", Reason::Ok, ANSWERED), 12), result("b", Reason::Refused),
        with_ledger(result("c", Reason::Ok, ANSWERED), 9)},
       {},
       "CURVE CRITICAL - 2 of 3 nodes answer, consensus not reachable; failed: b (refused); "
       "ledger: no majority | ok=2 failed=1 a=0.002923s;;;0; a_ledger=12;;;0; b=U;;;0; "
       "c=0.002923s;;;0; c_ledger=9;;;0;",
       NagiosState::Critical},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto results = keep(c.probed);
    const PoolSummary summary = settled(results, c.standings);
    EXPECT_EQ(pool_nagios_line(results.all(), summary), c.line);
    EXPECT_EQ(pool_nagios_state(results.all(), summary), c.state);
    // The exit status follows failed nodes and not the ledger: the pool with nodes behind and
    // diverged is a WARNING for the plugin yet exits with 0.
    EXPECT_EQ(pool_exit_status(summary), summary.health.failed == 0 ? 0 : 1);
  }
}

TEST(PoolReport, GenesisLineCountsTheFileAndNamesEveryNodeNotCounted) {
  EXPECT_EQ(pool_genesis_line(GenesisCounts{1, 1, {}, {}}), "genesis: 1 transaction, 1 validator");
  const GenesisCounts counts{
      9,
      4,
      {"Node5"},
      {{"Node5", 6, "demoted"}, {"Node 6", 8, "no services"}, {"", 9, "type 0 as a number"}}};
  EXPECT_EQ(pool_genesis_line(counts),
            "genesis: 9 transactions, 4 validators; not counted: Node5 (line 6: demoted), Node 6 "
            "(line 8: no services), (line 9: type 0 as a number)");
  PoolSummary summary;
  summary.genesis = counts;
  // The genesis counts belong to the summary and not to a target, so a document with no targets at
  // all still holds them.
  EXPECT_EQ(
      nlohmann::ordered_json::parse(pool_json({}, summary))["summary"]["genesis"],
      nlohmann::ordered_json::parse(
          R"({"transactions": 9, "validators": 4, "demoted": ["Node5"], "not_counted": [)"
          R"({"name": "Node5", "line": 6, "why": "demoted"}, {"name": "Node 6", "line": 8,)"
          R"( "why": "no services"}, {"name": "", "line": 9, "why": "type 0 as a number"}]})"));
}

TEST(PoolReport, ExitStatusIsZeroOnlyWhenEveryTargetAnswered) {
  EXPECT_EQ(pool_exit_status(summarize_pool(keep(pool_of({Reason::Ok, Reason::Ok})).all(), 0)), 0);
  EXPECT_EQ(
      pool_exit_status(summarize_pool(keep(pool_of({Reason::Ok, Reason::NotCurve})).all(), 0)), 1);
}

// A validator is one of the pool's n whatever its stacks: failing on both counts once, and each
// stack keeps its own count; a node port's ledger is never a client's.
TEST(PoolReport, ValidatorsFailingOnEitherStackCountOnceAgainstThePool) {
  // Marks a target as the validator's node port. The name stays the same as the client target's,
  // and it is by this name that the two are joined into one validator.
  auto node = [](Probed probed) {
    probed.target.stack = PoolStack::Node;
    return probed;
  };
  std::vector<Probed> probed = {
      result("a", Reason::Ok, ANSWERED),
      node(result("a", Reason::AuthRejected, {400, std::nullopt, std::nullopt})),
      result("b", Reason::Refused),
      node(result("b", Reason::Refused)),
      result("c", Reason::Ok, ANSWERED),
      node(result("c", Reason::HandshakeRejected, {400, std::nullopt, std::nullopt})),
      result("d", Reason::Ok, ANSWERED),
      node(result("d", Reason::Ok, ANSWERED)),
  };
  // Index 7 is d's node port. It is given a ledger on purpose, to check below that recording the
  // result drops it.
  probed[7].outcome.ledger = PoolLedger{"LEDGER_STATUS", 0, 99, "R99", std::nullopt, std::nullopt};
  const auto results = keep(probed);
  const PoolSummary summary = summarize_pool(results.all(), 0);
  EXPECT_EQ(summary.targets, 8U);
  // One more than the 4 shown as ok in the summary line further down. The fifth is a's node port:
  // it rejected the probe's authentication, which is what a port open to validators only does, so
  // it counts as healthy while its reason remains auth_rejected.
  EXPECT_EQ(summary.ok, 5U);
  EXPECT_EQ(summary.health.total, 4U);
  // b fails on both ports and c on its node port, so two validators out of four fail, although
  // three targets do. One failure is tolerated for four, hence consensus is not reachable and the
  // plugin state is CRITICAL.
  EXPECT_EQ(summary.health.failed, 2U) << "b on both stacks, c on its node port";
  ASSERT_EQ(summary.stacks.size(), 2U);
  EXPECT_EQ(summary.stacks[0].health.failed, 1U);
  EXPECT_EQ(summary.stacks[1].health.failed, 2U);
  ASSERT_TRUE(summary.node_stacks);
  // The node ports are sorted by what they did with a stranger: a turned the probe away, d
  // answered it and is thus open to any client, and b and c failed.
  EXPECT_EQ(summary.node_stacks->validators_only, std::vector<std::string_view>{"a"});
  EXPECT_EQ(summary.node_stacks->open_to_any_client, std::vector<std::string_view>{"d"});
  EXPECT_EQ(summary.node_stacks->failing, (std::vector<std::string_view>{"b", "c"}));
  EXPECT_FALSE(results[7].ledger) << "a node port's answer never enters the agreement";
  EXPECT_EQ(pool_summary_line(summary),
            "8 targets: 4 ok, 2 refused, 1 handshake_rejected, 1 auth_rejected; tolerates 1 "
            "failure; consensus not reachable: 2 of 4 answer, 3 needed");
  EXPECT_EQ(pool_nagios_state(results.all(), summary), NagiosState::Critical);
  // The table shows its stack column only where the stacks differ.
  EXPECT_EQ(pool_table(results.all(), false)[0].rfind("name  stack   endpoint", 0), 0U);
  // a's client target alone: with a single stack in the run the heading goes from name straight to
  // endpoint. rfind with position 0 can match only at the start, so it tests for a prefix.
  const std::vector<Probed> client_only(probed.begin(), probed.begin() + 1);
  EXPECT_EQ(pool_table(keep(client_only).all(), false)[0].rfind("name  endpoint", 0), 0U);
  // From a genesis file, each stack's sentence names its own fields.
  const std::vector<std::string> explained = pool_table(results.all(), true, TargetFields::Genesis);
  // Counts the lines of the explained table that hold the words. Target b failed on both ports, so
  // its two diagnoses must differ in the field they name, client_port once and node_port once, and
  // the PORT of the default wording must appear nowhere.
  auto naming = [&explained](std::string_view words) {
    return std::count_if(explained.begin(), explained.end(), [words](const std::string& line) {
      return line.find(words) != std::string::npos;
    });
  };
  EXPECT_EQ(naming("client_port of target b at"), 1);
  EXPECT_EQ(naming("node_port of target b at"), 1);
  EXPECT_EQ(naming("PORT"), 0);
}

}  // namespace
}  // namespace curve_probe
