// --fail-fast: a failure that waiting cannot change ends the run within its first wait, while the
// plain run waits every try out; a silent path is still decided by the waits alone.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json_document.hpp"
#include "probe_command.hpp"
#include "targets.hpp"

namespace curve_probe::e2e {
namespace {

using namespace std::chrono_literals;
using testing::lines_of;
using testing::parse_json_document;
using testing::ProcessResult;
using Lines = std::vector<std::string>;

const std::string ANOTHER_TRY = "Make another try for checking";

// The reason and the waits a JSON run reported; "" and -1 when its output is not a report.
struct Reported {
  std::string reason;
  double tries = -1;
};

Reported reported(const ProcessResult& run) {
  try {
    const auto report = parse_json_document(run.out);
    return {report.at("reason").get<std::string>(), report.at("tries").get<double>()};
  } catch (const std::exception& e) {
    ADD_FAILURE() << "no report (" << e.what() << "): " << run.out;
    return {};
  }
}

TEST(FailFast, SettledFailuresEndWithinTheFirstWait) {
  struct Case {
    Peer peer;
    std::string_view reason;
  };
  // A peer without CURVE is left out: its mismatch may come only after several hang-ups that a
  // wrong key makes as well, so how soon it settles is a matter of chance.
  constexpr Case cases[] = {
      {Peer::ClosedPort, "refused"},          {Peer::OtherNodesKey, "handshake_rejected"},
      {Peer::UnresolvableName, "unresolved"}, {Peer::GarbagePeer, "not_zeromq"},
      {Peer::RefusingNode, "auth_rejected"},  {Peer::HugeFrameGreeter, "bad_reply"},
  };
  // Fail-fast runs get waits far longer than settling takes (about a second at most); the plain
  // run shows that without the option the same peer keeps the probe waiting.
  const Lines long_waits = {"--timeout", "10", "--tries-count", "2", "--fail-fast"};
  const Lines short_waits = {"--timeout", "1", "--tries-count", "2"};
  std::vector<const Case*> staged;
  std::vector<Target> targets;
  std::string not_staged;
  std::vector<ProbeCommand> runs;
  for (const Case& c : cases) {
    auto target = make_target(c.peer);
    if (!target) {
      not_staged += " " + std::string(c.reason) + " (" + target.error() + ")";
      continue;
    }
    staged.push_back(&c);
    targets.push_back(std::move(target).value());
    runs.push_back(targets.back().run(long_waits + Lines{"--output", "json"}));
    runs.push_back(targets.back().run(long_waits));
    runs.push_back(targets.back().run(short_waits + Lines{"--output", "json"}));
  }
  const std::vector<ProcessResult> results = run_probes_together(runs);
  for (std::size_t i = 0; i < staged.size(); ++i) {
    const Case& c = *staged[i];
    const Target& target = targets[i];
    SCOPED_TRACE(std::string(c.reason));
    const ProcessResult& fast = results[3 * i];
    const ProcessResult& fast_text = results[3 * i + 1];
    const ProcessResult& plain = results[3 * i + 2];

    EXPECT_LT(fast.elapsed, 5s);
    EXPECT_EQ(fast.exit_status, 1);
    const Reported fast_report = reported(fast);
    EXPECT_EQ(fast_report.reason, c.reason);
    EXPECT_EQ(fast_report.tries, 1);

    // The text run ends the try under way as usual and gives the verdict.
    EXPECT_LT(fast_text.elapsed, 5s);
    const Lines expected =
        Lines{"Trying to connect to " + target.endpoint(), "Connection should be created",
              "Successfully sent message: " + REQUEST, waiting_line("10"), ANOTHER_TRY} +
        negative_verdict(target.dest, target.ip, target.port);
    EXPECT_EQ(lines_of(fast_text.out), expected);
    EXPECT_EQ(fast_text.exit_status, 0);

    EXPECT_GE(plain.elapsed, 2s) << "the plain run must wait both tries out";
    const Reported plain_report = reported(plain);
    EXPECT_EQ(plain_report.reason, c.reason);
    EXPECT_EQ(plain_report.tries, 2);
  }
  if (!not_staged.empty()) GTEST_SKIP() << "not stageable on this machine:" << not_staged;
}

TEST(FailFast, SilentPathsAreDecidedByTheWaits) {
  struct Case {
    Peer peer;
    std::string_view reason;
  };
  constexpr Case cases[] = {
      {Peer::SilentNode, "no_reply"},
      {Peer::SilentTcpPeer, "no_handshake"},
      {Peer::DroppingPeer, "tcp_timeout"},
  };
  std::vector<const Case*> staged;
  std::vector<Target> targets;
  std::vector<ProbeCommand> runs;
  for (const Case& c : cases) {
    auto target = make_target(c.peer);
    if (!target) continue;  // checked, and its skip reported, by Diagnosis.EachReasonInEveryFormat
    staged.push_back(&c);
    targets.push_back(std::move(target).value());
    runs.push_back(targets.back().run(
        {"--timeout", "1", "--tries-count", "2", "--fail-fast", "--output", "json"}));
  }
  const std::vector<ProcessResult> results = run_probes_together(runs);
  for (std::size_t i = 0; i < staged.size(); ++i) {
    SCOPED_TRACE(std::string(staged[i]->reason));
    EXPECT_GE(results[i].elapsed, 2s);
    EXPECT_EQ(results[i].exit_status, 1);
    const Reported report = reported(results[i]);
    EXPECT_EQ(report.reason, staged[i]->reason);
    EXPECT_EQ(report.tries, 2);
  }
}

}  // namespace
}  // namespace curve_probe::e2e
