// The validators' node ports (--stack node and both) against a pool of curve-probe-node
// processes, each node's node port served as --node-port says: what each outcome reads as in
// every format, and the command lines and files that cannot probe a node port.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "json_document.hpp"
#include "run_process.hpp"
#include "scratch_folder.hpp"

namespace curve_probe::e2e {
namespace {

using namespace std::chrono_literals;
using testing::lines_of;
using testing::ProcessResult;
using Args = std::vector<std::string>;

// A local pool of five, each node started with its node port served as `NODE_PORTS` says; Node5's
// client port is silent.
class NodeStackPool : public ::testing::Test {
 protected:
  // Entry k - 1 belongs to Node k. Node1 and Node5 share a setting, but only Node5 has a silent
  // client port, which shows that the two ports are judged apart.
  static constexpr const char* NODE_PORTS[] = {"validators-only", "open", "off", "wrong-key",
                                               "validators-only"};

  // Runs once for the whole suite: the tests share the five processes and must not change them.
  static void SetUpTestSuite() {
    scratch_ = std::make_unique<testing::ScratchFolder>();
    // The empty file is made only to get a path inside the scratch folder.
    dir_ = scratch_->file("pool", "");
    std::filesystem::remove(dir_);  // curve-probe-node makes the folder
    // Has to finish before the loop below, since each node is started on the folder it writes, and
    // run() takes the genesis file from there too.
    const ProcessResult wrote =
        testing::run_process(CURVE_PROBE_NODE_BINARY, {"--write-genesis", "5", dir_});
    ASSERT_EQ(wrote.exit_status, 0) << wrote.err;
    for (int k = 1; k <= 5; ++k) {
      Args args = {"--pool", dir_, "--node", std::to_string(k), "--node-port", NODE_PORTS[k - 1]};
      if (k == 5) args.insert(args.end(), {"--mode", "silent"});
      auto& node = nodes_.emplace_back(
          std::make_unique<testing::ChildProcess>(CURVE_PROBE_NODE_BINARY, args));
      // Its last line once it serves: the node port's, or the client port's where it has none.
      const bool served = std::string_view(NODE_PORTS[k - 1]) != "off";
      // Each node is waited for before the next is started, so no test can probe a port that is
      // not served yet.
      ASSERT_TRUE(node->line_starting(served ? "node_port=" : "port=", 30s)) << "node " << k;
    }
  }
  static void TearDownTestSuite() {
    // The processes go before the folder they were started on.
    nodes_.clear();
    scratch_.reset();
  }

  // Callers give only what differs between runs. One try of one second keeps the silent client
  // port from holding up the tests.
  static ProcessResult run(Args args) {
    args.insert(args.begin(), {"--genesis", dir_ + "/pool_genesis"});
    args.insert(args.end(), {"--timeout", "1", "--tries-count", "1"});
    return testing::run_process(CURVE_PROBE_BINARY, args);
  }

  // Static, because gtest makes a new fixture object for each test while the pool has to last for
  // all of them.
  static inline std::unique_ptr<testing::ScratchFolder> scratch_;
  static inline std::string dir_;
  static inline std::vector<std::unique_ptr<testing::ChildProcess>> nodes_;
};

TEST_F(NodeStackPool, EachNodePortOutcomeReadsAsWhomItAdmits) {
  const ProcessResult json_run = run({"--stack", "node", "--output", "json"});
  // The status is 1 because the ports of Node3 and Node4 fail; being turned away as a
  // non-validator is no failure here.
  EXPECT_EQ(json_run.exit_status, 1) << json_run.err;
  const auto json = testing::parse_json_document(json_run.out);
  struct Case {
    const char* name;
    const char* reason;
    nlohmann::ordered_json node_stack;
  };
  // In the order of the targets in the report, which are compared by position. A nullptr stands
  // for JSON null: a port that failed says nothing of whom it admits.
  const Case cases[] = {{"Node1", "auth_rejected", "validators_only"},
                        {"Node2", "ok", "open_to_any_client"},
                        {"Node3", "refused", nullptr},
                        {"Node4", "handshake_rejected", nullptr},
                        {"Node5", "auth_rejected", "validators_only"}};
  ASSERT_EQ(json["targets"].size(), std::size(cases)) << json_run.out;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto& target = json["targets"][i];
    EXPECT_EQ(target["name"], c.name);
    EXPECT_EQ(target["stack"], "node");
    EXPECT_EQ(target["node_stack"], c.node_stack);
    EXPECT_EQ(target["reason"], c.reason);
    // A node port's ledger is never a client's: the open one answered with its own all the same.
    if (i == 1) {
      EXPECT_TRUE(target["ledger"].is_object()) << target;
    }
  }
  const auto& summary = json["summary"];
  EXPECT_EQ(summary["node_stacks"],
            nlohmann::ordered_json::parse(R"({"validators_only": ["Node1", "Node5"],
                "open_to_any_client": ["Node2"], "failing": ["Node3", "Node4"]})"));
  // Five validators tolerate one failure, so 4 must be reached; with two failing only 3 are.
  EXPECT_EQ(summary["stacks"], nlohmann::ordered_json::parse(
                                   R"({"node": {"failing": 2, "tolerated_failures": 1,
                                       "consensus_reachable": false}})"));
  // Node1, Node2 and Node5: an auth_rejected node port counts as ok in this summary.
  EXPECT_EQ(summary["ok"], 3);
  EXPECT_EQ(summary["failed"], 2);
  EXPECT_EQ(summary["consensus_reachable"], false);
  EXPECT_TRUE(summary["ledger"].is_null()) << "no client port probed";

  const ProcessResult nagios = run({"--stack", "node", "--output", "nagios"});
  EXPECT_EQ(nagios.exit_status, 2) << "two failing node ports, one tolerated";
  // The separator " | " divides a Nagios line into its message and its performance data. The
  // message is compared whole, the data only in part because it holds measured times.
  EXPECT_EQ(
      nagios.out.substr(0, nagios.out.find(" | ")),
      "CURVE CRITICAL - 3 of 5 nodes answer, consensus not reachable; failed: Node3 node port "
      "(refused), Node4 node port (handshake_rejected); node port open to any client: Node2");
  const std::string perfdata = nagios.out.substr(nagios.out.find(" | ") + 3);
  EXPECT_EQ(perfdata.rfind("ok=3 failed=2 Node1_node=", 0), 0U) << perfdata;
  // U is the Nagios value for "not determined": a refused connection has no time to report.
  EXPECT_NE(perfdata.find(" Node3_node=U;;;0; Node4_node="), std::string::npos) << perfdata;
}

TEST_F(NodeStackPool, BothStacksSideBySideWithTheirOwnSummary) {
  const ProcessResult text = run({"--stack", "both", "--explain"});
  EXPECT_EQ(text.exit_status, 1) << text.err;
  const auto lines = lines_of(text.out);
  ASSERT_GE(lines.size(), 1U);
  EXPECT_EQ(lines[0].rfind("name   stack   endpoint", 0), 0U) << lines[0];
  std::vector<std::string> rows;  // name, stack and result of each row
  for (const std::string& line : lines) {
    if (!line.starts_with("Node")) continue;
    // The first 15 characters are the name (5) and the stack (6), each followed by two spaces.
    std::string row = line.substr(0, 15);
    // Skips the endpoint, whose port differs from run to run. Columns are parted by two spaces, so
    // a result with single spaces in it, such as "open to any client", stays whole.
    const std::size_t result = line.find("  ", line.find("tcp://")) + 2;
    row += line.substr(result, line.find("  ", result) - result);
    rows.push_back(row);
  }
  // Each node's client row comes before its node row, and Node5 shows that a silent client port
  // leaves the node port's result alone.
  EXPECT_EQ(rows,
            (std::vector<std::string>{
                "Node1  client  ok", "Node1  node    validators only", "Node2  client  ok",
                "Node2  node    open to any client", "Node3  client  ok", "Node3  node    refused",
                "Node4  client  ok", "Node4  node    handshake_rejected", "Node5  client  no_reply",
                "Node5  node    validators only"}));
  // Matches whole lines, not parts of them.
  const auto has = [&lines](const std::string& wanted) {
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
  };
  // The 5 ok are four client ports and Node2's node port; the two auth_rejected are counted apart
  // here. Only Node1 and Node2 have both ports reached, which agrees with the "2 of 5".
  EXPECT_TRUE(
      has("10 targets: 5 ok, 1 refused, 1 handshake_rejected, 2 auth_rejected, 1 no_reply; "
          "tolerates 1 failure; consensus not reachable: 2 of 5 answer, 4 needed"))
      << text.out;
  // Counts node ports alone, so Node5 is in and the figure is 3 of 5.
  EXPECT_TRUE(
      has("node ports: 2 validators only, 1 open to any client (Node2), 2 failing (Node3, "
          "Node4); tolerates 1 failure; consensus not reachable: 3 of 5 node ports "
          "reached, 4 needed"))
      << text.out;
  // --explain says what each node port's answer proves.
  EXPECT_NE(text.out.find("then its authentication refused this probe's own fresh key"),
            std::string::npos);
  EXPECT_NE(text.out.find("but admits any client"), std::string::npos);

  const auto json = testing::parse_json_document(run({"--stack", "both", "--output", "json"}).out);
  ASSERT_EQ(json["targets"].size(), 10U);
  EXPECT_EQ(json["summary"]["stacks"]["client"]["failing"], 1);
  EXPECT_EQ(json["summary"]["stacks"]["node"]["failing"], 2);
  // Node1 to Node4. Node2's node port answers with a ledger as well, and counting it would give 5.
  EXPECT_EQ(json["summary"]["ledger"]["agreeing"], 4) << "the client ports' ledgers alone";
  // Left out, not null, on a client row; targets[0] is Node1's client port.
  EXPECT_FALSE(json["targets"][0].contains("node_stack"));
  EXPECT_EQ(json["targets"][0]["stack"], "client");
}

// Needs no pool: every case ends in an error about its options or its file.
TEST(NodeStack, CommandLinesAndFilesThatNameNoNodePortAreRefused) {
  const testing::ScratchFolder scratch;
  const std::string targets = scratch.file(
      "targets", "AKnL4NNf3DGWZJS6cPknBuEGnVsV4A4m5tgebLHaRSZ9 127.0.0.1 9702 Node1\n");
  // A validator without node_port, on its line 2.
  const std::string genesis = scratch.file(
      "genesis",
      "{\"txn\":{\"type\":\"1\"}}\n"
      R"({"txn":{"data":{"data":{"alias":"Node1","client_ip":"127.0.0.1","client_port":9702,)"
      R"("node_ip":"127.0.0.1","services":["VALIDATOR"]},)"
      R"("dest":"AKnL4NNf3DGWZJS6cPknBuEGnVsV4A4m5tgebLHaRSZ9"},"type":"0"}})"
      "\n");
  struct Case {
    Args args;
    std::string error;
  };
  // The first two cases give --targets before and after --stack, as the order must not matter. The
  // last is refused for what the file holds, so its error starts with the path and line.
  const Case cases[] = {
      {{"--targets", targets, "--stack", "node"},
       "--stack node cannot be given with --targets: a targets file holds no node port"},
      {{"--stack", "both", "--targets", targets},
       "--stack both cannot be given with --targets: a targets file holds no node port"},
      {{"--genesis", genesis, "--stack", "nodes"},
       "the value \"nodes\" of --stack is not a stack: client, node or both"},
      {{"--genesis", genesis, "--stack", "node"},
       genesis + ":2: the validator \"Node1\" has no node_port, which --stack node probes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const ProcessResult run = testing::run_process(CURVE_PROBE_BINARY, c.args);
    // Apart from the 1 of a run whose probes failed, so a caller can tell a refused command line
    // from a failing pool.
    EXPECT_EQ(run.exit_status, 101);
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace curve_probe::e2e
