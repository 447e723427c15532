// The pool run from a genesis file (--genesis) against local nodes: the validators after every
// update probed by alias, the demoted ones named in text and JSON, standard input, whether the
// pool agrees on its ledger in every format, and a bad file or command line refused before
// anything is probed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.hpp"
#include "json_document.hpp"
#include "node/local_node.hpp"
#include "node/node_ledger.hpp"
#include "probe_command.hpp"
#include "scratch_folder.hpp"
#include "targets.hpp"

namespace curve_probe::e2e {
namespace {

using testing::lines_of;
using testing::ProcessResult;
using Args = std::vector<std::string>;

using Scratch = testing::ScratchFolder;

// A node transaction of `dest` carrying FIELDS, in today's layout or the older one.
std::string node_transaction(const std::string& dest, const std::string& fields, bool wrapped) {
  if (wrapped) {
    return R"({"reqSignature":{},"txn":{"data":{"data":{)" + fields + R"(},"dest":")" + dest +
           R"("},"metadata":{},"type":"0"},"txnMetadata":{"seqNo":1},"ver":"1"})"
           "\n";
  }
  return R"({"data":{)" + fields + R"(},"dest":")" + dest +
         R"(","type":"0"})"
         "\n";
}

std::string validator(const std::string& alias, const Target& at) {
  return R"("alias":")" + alias + R"(","client_ip":")" + at.ip + R"(","client_port":)" + at.port +
         R"(,"services":["VALIDATOR"])";
}

ProcessResult run_pool(const Args& args, const std::optional<std::string>& stdin_path = {}) {
  testing::ProcessOptions options;
  options.env = {{"CURVE_PROBE_BACKTRACE", std::nullopt},
                 {"CURVE_PROBE_ERROR_BACKTRACE", std::nullopt}};
  options.stdin_path = stdin_path;
  return testing::run_process(CURVE_PROBE_BINARY, args, options);
}

std::vector<ProcessResult> run_pools_together(const std::vector<Args>& runs) {
  std::vector<ProbeCommand> commands;
  commands.reserve(runs.size());
  for (const Args& args : runs) commands.push_back(ProbeCommand{args});
  return run_probes_together(commands);
}

TEST(GenesisPool, ProbesTheValidatorsAfterEveryUpdateAndNamesTheDemoted) {
  const Target node1 = make_target(Peer::AnsweringNode).value();
  const Target node2 = make_target(Peer::AnsweringNode).value();
  const Target closed = make_target(Peer::ClosedPort).value();
  // Node2 starts at a closed port and moves to its node's; Node3 leaves the validators, so its
  // closed port is never probed.
  const std::string content =
      node_transaction(node1.dest, validator("Node1", node1), true) +
      node_transaction(node2.dest, validator("Node2", closed), false) +
      R"({"txn":{"data":{"dest":"V4SGRU86Z58d6TV7PBUe6f","verkey":"~CoRER63DV"},"type":"1"}})"
      "\n\n" +
      node_transaction(closed.dest, validator("Node3", closed), true) +
      node_transaction(node2.dest, R"("client_port":)" + node2.port, true) +
      node_transaction(closed.dest, R"("services":[])", false);
  const Scratch scratch;
  const std::string path = scratch.file("pool_transactions_genesis", content);
  const Args wait = {"--timeout", "5", "--tries-count", "1"};
  auto with = [&wait](Args args) {
    args.insert(args.end(), wait.begin(), wait.end());
    return args;
  };
  const auto runs =
      run_pools_together({with({"--genesis", path}), with({"--genesis", path, "--output", "json"}),
                          with({"--genesis", path, "--output", "nagios"})});
  {
    SCOPED_TRACE("text");
    EXPECT_EQ(runs[0].exit_status, 0) << runs[0].err;
    const auto lines = lines_of(runs[0].out);
    ASSERT_EQ(lines.size(), 5U) << runs[0].out;
    EXPECT_EQ(lines[1].rfind("Node1  " + node1.endpoint() + "  ok ", 0), 0U) << lines[1];
    EXPECT_EQ(lines[2].rfind("Node2  " + node2.endpoint() + "  ok ", 0), 0U) << lines[2];
    EXPECT_EQ(lines[3], "2 targets: 2 ok; tolerates 0 failures; consensus reachable");
    EXPECT_EQ(lines[4], "genesis: 6 transactions, 2 validators; demoted: Node3");
  }
  {
    SCOPED_TRACE("json");
    EXPECT_EQ(runs[1].exit_status, 0);
    const auto json = testing::parse_json_document(runs[1].out);
    ASSERT_EQ(json["targets"].size(), 2U);
    EXPECT_EQ(json["targets"][0]["name"], "Node1");
    EXPECT_EQ(json["targets"][1]["name"], "Node2");
    EXPECT_EQ(json["targets"][1]["endpoint"], node2.endpoint());
    EXPECT_EQ(json["summary"]["genesis"],
              nlohmann::ordered_json::parse(
                  R"({"transactions": 6, "validators": 2, "demoted": ["Node3"]})"));
  }
  {
    SCOPED_TRACE("nagios");
    EXPECT_EQ(runs[2].exit_status, 0);
    EXPECT_EQ(runs[2].out.substr(0, 42), "CURVE OK - 2 of 2 nodes answer | ok=2 fail");
  }
  {
    SCOPED_TRACE("standard input");
    const ProcessResult run = run_pool(with({"--genesis", "-", "--output", "jsonl"}), path);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(lines_of(run.out).size(), 2U);
  }
}

// Nodes of the pool, each holding the ledger it answers with.
struct LedgerNodes {
  const std::vector<std::string> transactions = {R"({"txn":{"type":"0"},"n":1})",
                                                 R"({"txn":{"type":"0"},"n":2})",
                                                 R"({"txn":{"type":"0"},"n":3})"};
  const node::NodeLedger whole = node::ledger_of(transactions);
  // Of the same size, but of other transactions.
  const node::NodeLedger other =
      node::given_ledger(3, node::ledger_of(std::vector<std::string>{"{}", "{}", "{}"}).root);

  static node::LocalNode holding(std::optional<node::NodeLedger> ledger) {
    node::NodeConfig config;
    config.ledger = std::move(ledger);
    return node::LocalNode(config);
  }
};

TEST(GenesisPool, TellsWhetherThePoolAgreesOnItsLedgerInEveryFormat) {
  const LedgerNodes ledgers;
  // Two on the whole ledger, one a transaction behind, one diverged, one that answers without
  // a ledger; a demoted node's port is closed and never probed.
  std::vector<node::LocalNode> nodes;
  nodes.push_back(LedgerNodes::holding(ledgers.whole));
  nodes.push_back(LedgerNodes::holding(ledgers.whole));
  nodes.push_back(LedgerNodes::holding(node::ledger_of(ledgers.transactions, 2)));
  nodes.push_back(LedgerNodes::holding(ledgers.other));
  nodes.push_back(LedgerNodes::holding(std::nullopt));
  const Target closed = make_target(Peer::ClosedPort).value();
  std::string content;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    Target at;
    at.dest = nodes[i].dest();
    at.port = port_of(nodes[i]);
    content += node_transaction(at.dest, validator("Node" + std::to_string(i + 1), at), i % 2 == 0);
  }
  content += node_transaction(closed.dest, validator("Node6", closed), true) +
             node_transaction(closed.dest, R"("services":[])", true);
  const Scratch scratch;
  const std::string path = scratch.file("pool_transactions_genesis", content);
  const auto runs =
      run_pools_together({{"--genesis", path, "--timeout", "5"},
                          {"--genesis", path, "--output", "json", "--timeout", "5"},
                          {"--genesis", path, "--output", "nagios", "--timeout", "5"}});
  const std::string& root = ledgers.whole.root;
  {
    SCOPED_TRACE("text");
    EXPECT_EQ(runs[0].exit_status, 0) << runs[0].err;  // every node answers
    const auto lines = lines_of(runs[0].out);
    ASSERT_EQ(lines.size(), 9U) << runs[0].out;
    EXPECT_EQ(lines[6], "5 targets: 5 ok; tolerates 1 failure; consensus reachable");
    EXPECT_EQ(lines[7], "pool ledger: 2 of 5 answering nodes agree on 3 transactions (root " +
                            root + "); behind: Node3 (2); diverged: Node4 (root " +
                            ledgers.other.root + "); unread: Node5");
    EXPECT_EQ(lines[8], "genesis: 7 transactions, 5 validators; demoted: Node6");
  }
  {
    SCOPED_TRACE("json");
    EXPECT_EQ(runs[1].exit_status, 0);
    const auto json = testing::parse_json_document(runs[1].out);
    EXPECT_EQ(json["summary"]["ledger"],
              nlohmann::ordered_json::parse(R"({"size": 3, "root": ")" + root +
                                            R"(", "agreeing": 2, "behind": ["Node3"], "ahead": [],)"
                                            R"( "diverged": ["Node4"], "unread": ["Node5"]})"));
    ASSERT_EQ(json["targets"].size(), 5U);
    EXPECT_EQ(json["targets"][2]["ledger"]["size"], 2);
    EXPECT_TRUE(json["targets"][4]["ledger"].is_null());
  }
  {
    SCOPED_TRACE("nagios");
    EXPECT_EQ(runs[2].exit_status, 1);  // WARNING
    const auto lines = lines_of(runs[2].out);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].substr(0, lines[0].find(" | ")),
              "CURVE WARNING - 5 of 5 nodes answer; ledger behind: Node3 (2); ledger diverged: "
              "Node4");
    for (const char* perf :
         {" Node1_ledger=3;;;0; ", " Node3_ledger=2;;;0; ", " Node4_ledger=3;;;0; "}) {
      EXPECT_NE(lines[0].find(perf), std::string::npos) << perf;
    }
    EXPECT_EQ(lines[0].find("Node5_ledger"), std::string::npos);
    EXPECT_EQ(lines[0].find("Node6"), std::string::npos);
  }
}

TEST(GenesisPool, BadFileOrCommandLineIsRefusedBeforeAnythingIsProbed) {
  const node::LocalNode node;
  Target at;
  at.dest = node.dest();
  at.port = port_of(node);
  const std::string first = node_transaction(node.dest(), validator("Node1", at), true);
  const Scratch scratch;
  const std::string good = scratch.file("good", first);
  const struct {
    std::string content;
    Args extra;
    std::string error;  // after the file's path, or the whole usage error
    int status = 101;
  } cases[] = {
      {first + "{\"txn\":\n", {}, ":2: the line is not a JSON object (not JSON from column 8)"},
      {first + node_transaction("0OIl", validator("Node2", at), false),
       {"--output", "json"},
       ":2: dest \"0OIl\" is not a verification key (Error while transform to base58: Invalid "
       "character '108' at position 3)"},
      {first + node_transaction(node.dest(), R"("client_port":0)", true),
       {"--output", "nagios"},
       ":2: client_port 0 is not a number from 1 to 65535",
       3},
      {node_transaction(node.dest(), R"("services":[])", false), {}, ": no validator in it"},
      {first, {"--targets", good}, "--targets cannot be given with --genesis"},
      {first, {"--zmq_ip", "127.0.0.1"}, "--zmq_ip cannot be given with --genesis"},
      {first, {"--output", "json", "--parallel", "0"}, "the value \"0\" of --parallel is below 1"},
  };
  std::vector<Args> runs;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    paths.push_back(scratch.file("genesis" + std::to_string(i), cases[i].content));
    Args args = {"--genesis", paths.back(), "--timeout", "1"};
    args.insert(args.end(), cases[i].extra.begin(), cases[i].extra.end());
    runs.push_back(args);
  }
  const auto results = run_pools_together(runs);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.error);
    const ProcessResult& run = results[i];
    EXPECT_EQ(run.exit_status, c.status);
    const std::string error = c.error[0] == ':' ? paths[i] + c.error : c.error;
    // The user's own mistake: one line, with no place in the source.
    EXPECT_EQ(run.err.rfind("curve-probe: " + error, 0), 0U) << run.err;
    EXPECT_EQ(lines_of(run.err).size(), 1U) << run.err;
    const bool json = std::find(c.extra.begin(), c.extra.end(), "json") != c.extra.end();
    if (c.status == 3) {
      EXPECT_EQ(run.out.substr(0, 16), "CURVE UNKNOWN - ");
      EXPECT_EQ(lines_of(run.out).size(), 1U);
    } else if (json) {
      // As a single run's object: why, in the reason and the detail.
      const auto object = testing::parse_json_document(run.out);
      EXPECT_EQ(object["reason"], "invalid_option");
      EXPECT_EQ(object["detail"], error);
      EXPECT_EQ(object["targets"], nlohmann::ordered_json::array());
      EXPECT_TRUE(object["summary"].is_null());
    } else {
      EXPECT_EQ(run.out, "");
    }
  }
  EXPECT_EQ(node.request_count(), 0U);
}

// One fault of the same file reads alike from the three programs that take a genesis file.
TEST(GenesisPool, EveryProgramWordsAFaultOfTheFileAlike) {
  const Scratch scratch;
  const std::string path = scratch.file("genesis", "{\"txn\":{}}\n{\"txn\":\n");
  const std::string missing = path + ".none";
  const struct {
    const char* program;
    const char* name;
  } programs[] = {{CURVE_PROBE_BINARY, "curve-probe"},
                  {CURVE_PROBE_EXPORTER_BINARY, "curve-probe-exporter"},
                  {CURVE_PROBE_NODE_BINARY, "curve-probe-node"}};
  for (const auto& program : programs) {
    SCOPED_TRACE(program.name);
    const ProcessResult bad = testing::run_process(program.program, {"--genesis", path});
    EXPECT_EQ(bad.err, std::string(program.name) + ": " + path +
                           ":2: the line is not a JSON object (not JSON from column 8)\n");
    const ProcessResult absent = testing::run_process(program.program, {"--genesis", missing});
    EXPECT_EQ(absent.err, std::string(program.name) + ": " + missing +
                              ": cannot open it: No such file or directory\n");
    EXPECT_NE(bad.exit_status, 0);
  }
}

}  // namespace
}  // namespace curve_probe::e2e
