// A diagnosis that does not flap: for each kind of peer the same reason in every run, whatever
// the waits, because the node's own greeting and the plain connect's error decide, not a race
// between libzmq's events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_document.hpp"
#include "targets.hpp"

namespace curve_probe::e2e {
namespace {

using Lines = std::vector<std::string>;

struct Case {
  Peer peer;
  const char* reason;
  bool settles = true;  // --fail-fast ends it long before the wait
};

constexpr Case CASES[] = {
    {Peer::NodeWithoutCurve, "not_curve"},
    {Peer::PlainRouter, "not_curve"},
    {Peer::OtherNodesKey, "handshake_rejected"},
    {Peer::RefusingNode, "auth_rejected"},
    {Peer::GarbagePeer, "not_zeromq"},
    {Peer::SilentTcpPeer, "no_handshake", false},
    {Peer::ClosedPort, "refused"},
};

// Runs of each peer at once in each shape of waits.
constexpr int RUNS = 5;

TEST(WireCheck, EachPeerGivesOneReasonInEveryRun) {
  const std::vector<Lines> shapes = {
      {"--timeout", "1", "--tries-count", "1"},
      {"--timeout", "1", "--tries-count", "1", "--fail-fast"},
      {"--timeout", "10", "--tries-count", "3", "--fail-fast"},
  };
  std::vector<Target> targets;
  for (const Case& c : CASES) {
    auto target = make_target(c.peer);
    ASSERT_TRUE(target) << target.error();
    targets.push_back(std::move(target).value());
  }
  std::vector<ProbeCommand> runs;
  std::vector<std::pair<const Case*, const Lines*>> what;
  for (const Lines& shape : shapes) {
    for (std::size_t i = 0; i < std::size(CASES); ++i) {
      // The silent peer takes its whole wait, so only the short shapes try it.
      if (!CASES[i].settles && shape[1] != "1") continue;
      for (int run = 0; run < RUNS; ++run) {
        runs.push_back(targets[i].run(shape + Lines{"--output", "json"}));
        what.emplace_back(&CASES[i], &shape);
      }
    }
  }
  const std::vector<testing::ProcessResult> results = run_probes_together(runs);
  for (std::size_t i = 0; i < results.size(); ++i) {
    const Case& c = *what[i].first;
    const Lines& shape = *what[i].second;
    SCOPED_TRACE(std::string(c.reason) + " with " + shape[1] + " s x " + shape[3] +
                 (shape.size() > 4 ? " --fail-fast" : ""));
    ASSERT_FALSE(results[i].timed_out) << "still running at its time limit: " << results[i].err;
    const auto report = testing::parse_json_document(results[i].out);
    EXPECT_EQ(report.at("reason"), c.reason) << results[i].out;
    if (shape[1] == "10") {
      // Without --fail-fast each takes its three waits of 10 s.
      EXPECT_LT(results[i].elapsed.count(), 10000) << "settled before the first wait ran out";
    }
  }
}

TEST(WireCheck, GreetingIsReportedAndExplained) {
  auto target = make_target(Peer::NodeWithoutCurve);
  ASSERT_TRUE(target) << target.error();
  const Lines fast = {"--timeout", "5", "--fail-fast"};
  const auto json = testing::parse_json_document(
      run_probe(target.value().args(fast + Lines{"--output", "json"})).out);
  ASSERT_TRUE(json.at("greeting").is_object()) << json.dump();
  EXPECT_EQ(json.at("greeting").at("version"), "3.1");
  EXPECT_EQ(json.at("greeting").at("mechanism"), "NULL");
  EXPECT_NE(json.at("detail").get<std::string>().find("with the NULL mechanism, not CURVE"),
            std::string::npos);

  const std::string explained = run_probe(target.value().args(fast + Lines{"--explain"})).out;
  EXPECT_NE(explained.find(" ms: greeting from the node: ZMTP 3.1, mechanism NULL\n"),
            std::string::npos)
      << explained;
}

}  // namespace
}  // namespace curve_probe::e2e
