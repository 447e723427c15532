// How a run ends where a script or a monitoring system reads it: stopped by a signal, too slow for
// a threshold, without a wait, with an address that is not there, and --exit-code.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "json_document.hpp"
#include "network_namespace.hpp"
#include "node/local_node.hpp"
#include "probe_command.hpp"
#include "started_node.hpp"

namespace curve_probe::e2e {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// With no delay given, the `{}` default is zero milliseconds, so a mode such as Silent can be
// asked for alone.
node::NodeConfig in_mode(node::ReplyMode mode, std::chrono::milliseconds delay = {}) {
  node::NodeConfig config;
  config.mode = mode;
  config.delay = delay;
  return config;
}

// `extra` goes after the address options. Passing an empty list gives the plain text run, with no
// output format chosen.
Lines node_args(const node::LocalNode& node, const Lines& extra) {
  return Lines{"--dest", node.dest(), "--zmq_ip", "127.0.0.1", "--zmq_port", port_of(node)} + extra;
}

// Starts a run against the silent node, lets it reach its wait and stops it with `signal`.
std::pair<std::optional<int>, std::string> stopped_during_the_wait(const node::LocalNode& silent,
                                                                   const Lines& extra, int signal) {
  testing::ChildProcess probe(CURVE_PROBE_BINARY, node_args(silent, extra));
  // ASSERT_TRUE would not compile in a function that returns a value. With EXPECT_TRUE a request
  // that never arrives is recorded as a failure, and the probe is still stopped below.
  EXPECT_TRUE(silent.wait_for_requests(silent.request_count() + 1, 10s));
  std::string out;
  // An empty status means that the signal itself ended the process; a number means that the probe
  // caught the signal and exited by itself.
  const std::optional<int> status = probe.stop_with(signal, out, 10s);
  return {status, out};
}

TEST(RunEnd, SignalDuringTheWaitStillWritesTheWholeReport) {
  // One silent node serves all four runs. It takes each request and never answers, so a probe
  // stays in its wait until the signal comes.
  const node::LocalNode silent = testing::started_node(in_mode(node::ReplyMode::Silent));

  const auto [json_status, json_out] =
      stopped_during_the_wait(silent, {"--output", "json"}, SIGTERM);
  // The shell's convention for a process ended by a signal: SIGTERM is 15, so 143 here; SIGINT is
  // 2, so 130 for the run with --explain.
  EXPECT_EQ(json_status, 128 + SIGTERM);
  const auto report = testing::parse_json_document(json_out);
  EXPECT_EQ(report.at("reason"), "interrupted");
  EXPECT_EQ(report.at("possible"), false);
  // The signal came during the first wait, so one try is counted although it did not run its full
  // time.
  EXPECT_EQ(report.at("tries"), 1);
  EXPECT_FALSE(report.at("timings_ms").at("handshake").is_null()) << "what was seen is kept";
  EXPECT_NE(report.at("detail").get<std::string>().find("SIGTERM"), std::string::npos);

  const auto [nagios_status, nagios_out] =
      stopped_during_the_wait(silent, {"--output", "nagios"}, SIGTERM);
  // 3 is the plugin convention's UNKNOWN: an interrupted check proves neither a good node nor a
  // bad one, so 128 plus the signal is not used here.
  EXPECT_EQ(nagios_status, 3);
  // rfind with position 0 can match only at the very start, so a result of 0 means that the text
  // is a prefix.
  EXPECT_EQ(nagios_out.rfind("CURVE UNKNOWN - interrupted by SIGTERM - ", 0), 0U) << nagios_out;

  const auto [explain_status, explain_out] = stopped_during_the_wait(silent, {"--explain"}, SIGINT);
  EXPECT_EQ(explain_status, 128 + SIGINT);
  const Lines lines = testing::lines_of(explain_out);
  // back() on an empty vector is undefined, so the test must end here when nothing was printed.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("Diagnosis: interrupted: ", 0), 0U) << explain_out;

  // The plain text run asks for no report: the signal ends it by its default effect.
  const auto [text_status, text_out] = stopped_during_the_wait(silent, {}, SIGTERM);
  EXPECT_EQ(text_status, std::nullopt) << "ended by the signal, not by an exit: " << text_out;
}

// The thresholds are in seconds and the reply is held back for 0.3 s. A limit of 5 is not reached,
// 0.1 is passed, and with 0.1 and 0.2 both passed the critical state wins over the warning.
TEST(RunEnd, PluginThresholdsOnTheReplyTime) {
  const node::LocalNode late = testing::started_node(in_mode(node::ReplyMode::Delayed, 300ms));
  struct Case {
    Lines thresholds;
    int status;
    const char* state;
    // The tail of the plugin's performance data after the value: warning;critical;minimum;maximum.
    // A limit that was not given leaves its field empty, so --warning 5 alone gives ";5;;0;".
    const char* reply_limits;
  };
  const std::vector<Case> cases = {
      {{}, 0, "CURVE OK - ", ";;;0;"},
      {{"--warning", "5"}, 0, "CURVE OK - ", ";5;;0;"},
      {{"--warning", "0.1"}, 1, "CURVE WARNING - ", ";0.1;;0;"},
      {{"--warning", "0.1", "--critical", "0.2"}, 2, "CURVE CRITICAL - ", ";0.1;0.2;0;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    const testing::ProcessResult run = run_probe(late, Lines{"--output", "nagios"} + c.thresholds);
    EXPECT_EQ(run.exit_status, c.status) << run.out;
    EXPECT_EQ(run.out.rfind(std::string(c.state) + "tcp://127.0.0.1:" + port_of(late) + ": ", 0),
              0U)
        << run.out;
    const auto reply = run.out.find(" reply=");
    // The position found is where the next search starts, so the test cannot go on without it.
    ASSERT_NE(reply, std::string::npos) << run.out;
    // The unit and the limits are matched as one piece, as in "s;0.1;0.2;0;". Starting at the
    // reply field keeps text before it from matching.
    EXPECT_NE(run.out.find(std::string("s") + c.reply_limits, reply), std::string::npos) << run.out;
  }
}

// The node would answer, but a zero timeout or zero tries leaves no wait in which to hear it. The
// same lack of knowledge ends as status 1 with JSON, 3 with nagios and 0 with plain text.
TEST(RunEnd, RunsThatDidNotWaitKnowNothing) {
  const node::LocalNode node = testing::started_node();
  const testing::ProcessResult json = run_probe(node, {"--timeout", "0", "--output", "json"});
  EXPECT_EQ(json.exit_status, 1);
  EXPECT_EQ(testing::parse_json_document(json.out).at("reason"), "no_wait");
  const testing::ProcessResult nagios =
      run_probe(node, {"--tries-count", "0", "--output", "nagios"});
  EXPECT_EQ(nagios.exit_status, 3) << nagios.out;
  // The plain text run says what it always said: sent, no wait, the negative verdict.
  const testing::ProcessResult plain = run_probe(node, {"--tries-count", "0"});
  EXPECT_EQ(plain.exit_status, 0);
  EXPECT_EQ(
      testing::lines_of(plain.out),
      connected_lines(port_of(node)) + negative_verdict(node.dest(), "127.0.0.1", port_of(node)));
}

// Both empty values give the reason invalid_address, but the exit status differs: 1 for the
// address, 101 for the port. The detail text names the option at fault.
TEST(RunEnd, EmptyAddressSaysWhichOptionIsMissing) {
  if (const auto problem = testing::network_namespace_problem()) GTEST_SKIP() << *problem;
  const node::LocalNode node = testing::started_node();
  const testing::ProcessResult no_ip =
      run_probe_without_network({"--dest", node.dest(), "--zmq_ip", "", "--zmq_port", "9702",
                                 "--output", "json", "--fail-fast", "--timeout", "5"});
  EXPECT_EQ(no_ip.exit_status, 1);
  const auto ip_report = testing::parse_json_document(no_ip.out);
  EXPECT_EQ(ip_report.at("reason"), "invalid_address");
  EXPECT_NE(ip_report.at("detail").get<std::string>().find("--zmq_ip is empty"), std::string::npos);

  const testing::ProcessResult no_port = run_probe(
      {"--dest", node.dest(), "--zmq_ip", "127.0.0.1", "--zmq_port", "", "--output", "json"});
  EXPECT_EQ(no_port.exit_status, 101);
  const auto port_report = testing::parse_json_document(no_port.out);
  EXPECT_EQ(port_report.at("reason"), "invalid_address");
  EXPECT_NE(port_report.at("detail").get<std::string>().find("--zmq_port is empty"),
            std::string::npos);
}

TEST(RunEnd, ExitCodeTellsTheNegativeVerdictAndChangesNothingElse) {
  const node::LocalNode answering = testing::started_node();
  const node::LocalNode silent = testing::started_node(in_mode(node::ReplyMode::Silent));
  // The silent node never answers, so a single short try is enough to reach the negative verdict.
  const Lines short_wait = {"--timeout", "1", "--tries-count", "1"};
  EXPECT_EQ(run_probe(answering, {"--exit-code"}).exit_status, 0);
  const testing::ProcessResult failed = run_probe(silent, short_wait + Lines{"--exit-code"});
  const testing::ProcessResult plain = run_probe(silent, short_wait);
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_EQ(plain.exit_status, 0);
  // Both runs probe the same node, so key and port in the output are equal and the texts can be
  // compared whole.
  EXPECT_EQ(failed.out, plain.out);
}

}  // namespace
}  // namespace curve_probe::e2e
