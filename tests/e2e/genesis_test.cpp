// The pool run from a genesis file (--genesis) against local nodes: the validators after every
// update probed by alias, the demoted ones named in text and JSON, standard input, whether the
// pool agrees on its ledger in every format, and a bad file or command line refused before
// anything is probed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_node.hpp"
#include "child_process.hpp"
#include "json_document.hpp"
#include "node/local_node.hpp"
#include "node/node_ledger.hpp"
#include "probe_command.hpp"
#include "scratch_folder.hpp"
#include "started_node.hpp"
#include "targets.hpp"

namespace curve_probe::e2e {
namespace {

using testing::lines_of;
using testing::ProcessResult;
using Args = std::vector<std::string>;

using Scratch = testing::ScratchFolder;

// A node transaction of `dest` carrying FIELDS, in today's layout or the older one.
std::string node_transaction(const std::string& dest, const std::string& fields, bool wrapped) {
  // The outer data holds dest beside a second data object with the fields, and type is the text
  // "0". Both layouts end in one newline, so each call adds exactly one line to the file, which
  // the line numbers expected below rely on.
  if (wrapped) {
    return R"({"reqSignature":{},"txn":{"data":{"data":{)" + fields + R"(},"dest":")" + dest +
           R"("},"metadata":{},"type":"0"},"txnMetadata":{"seqNo":1},"ver":"1"})"
           "\n";
  }
  return R"({"data":{)" + fields + R"(},"dest":")" + dest +
         R"(","type":"0"})"
         "\n";
}

// Builds the fields a node needs to count as a validator: alias, address, and a services list
// holding VALIDATOR. The port goes in without quotes, as a JSON number, though Target keeps it as
// text. The result has no outer braces, because node_transaction puts them round it.
std::string validator(const std::string& alias, const Target& at) {
  return R"("alias":")" + alias + R"(","client_ip":")" + at.ip + R"(","client_port":)" + at.port +
         R"(,"services":["VALIDATOR"])";
}

// Updates are matched by dest: a later transaction with the same dest changes just the fields it
// carries. Node2's second one has a port alone, so its alias and address must survive from the
// first for the row to read Node2 at node2's endpoint.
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
  // Takes the arguments by value and appends the shared waiting options, so each command line
  // below spells out just what differs.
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
    // A header, one row for each of the two validators, the summary and the genesis line make
    // five. A probed Node3 would add a row and fail here.
    ASSERT_EQ(lines.size(), 5U) << runs[0].out;
    // rfind with position 0 can match only at the start, so it tests a prefix. What follows "ok"
    // on the row is left unchecked.
    EXPECT_EQ(lines[1].rfind("Node1  " + node1.endpoint() + "  ok ", 0), 0U) << lines[1];
    EXPECT_EQ(lines[2].rfind("Node2  " + node2.endpoint() + "  ok ", 0), 0U) << lines[2];
    // With n validators a pool tolerates (n - 1) / 3 failures, rounded down, so two validators
    // tolerate 0.
    EXPECT_EQ(lines[3], "2 targets: 2 ok; tolerates 0 failures; consensus reachable");
    EXPECT_EQ(lines[4],
              "genesis: 6 transactions, 2 validators; not counted: Node3 (line 7: demoted)");
  }
  {
    SCOPED_TRACE("json");
    EXPECT_EQ(runs[1].exit_status, 0);
    const auto json = testing::parse_json_document(runs[1].out);
    ASSERT_EQ(json["targets"].size(), 2U);
    EXPECT_EQ(json["targets"][0]["name"], "Node1");
    EXPECT_EQ(json["targets"][1]["name"], "Node2");
    EXPECT_EQ(json["targets"][1]["endpoint"], node2.endpoint());
    // The whole object is compared, so an added or missing key fails too. Node3 appears twice: as
    // a bare name in demoted, and in not_counted with its line and cause.
    EXPECT_EQ(json["summary"]["genesis"],
              nlohmann::ordered_json::parse(
                  R"({"transactions": 6, "validators": 2, "demoted": ["Node3"], "not_counted": )"
                  R"([{"name": "Node3", "line": 7, "why": "demoted"}]})"));
  }
  {
    SCOPED_TRACE("nagios");
    EXPECT_EQ(runs[2].exit_status, 0);
    // The first 42 characters reach just into the perfdata, which pins the separator and the first
    // value but not the numbers after them.
    EXPECT_EQ(runs[2].out.substr(0, 42), "CURVE OK - 2 of 2 nodes answer | ok=2 fail");
  }
  {
    SCOPED_TRACE("standard input");
    // The same file arrives on standard input, with "-" in place of its path. The jsonl output has
    // one line for each validator, and none for Node3.
    const ProcessResult run = run_pool(with({"--genesis", "-", "--output", "jsonl"}), path);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(lines_of(run.out).size(), 2U);
  }
}

// No node transaction leaves the count without its name, line and why, and a failing target's
// sentences name the genesis file's fields.
TEST(GenesisPool, NamesEveryNodeNotCountedAndWordsSentencesWithTheGenesisFields) {
  const Target closed = make_target(Peer::ClosedPort).value();
  const node::LocalNode node2 = testing::started_node();
  const std::string content =
      node_transaction(closed.dest, validator("Node1", closed), true) +
      node_transaction(node2.dest(),
                       R"("alias":"Node2","client_ip":"127.0.0.1","client_port":)" +
                           port_of(node2) + R"(,"Services":["VALIDATOR"])",
                       true) +
      R"({"txn":{"type":0,"data":{"dest":")" + node2.dest() +
      R"(","data":{"alias":"Node3"}}}})"
      "\n";
  const Scratch scratch;
  const std::string path = scratch.file("pool_transactions_genesis", content);
  const auto runs = run_pools_together({{"--genesis", path, "--explain", "--timeout", "2"},
                                        {"--genesis", path, "--output", "json", "--timeout", "2"}});
  const auto lines = lines_of(runs[0].out);
  // Again five lines, but with one target: header, Node1's row, the sentence --explain adds under
  // it at index 2, the summary and the genesis line.
  ASSERT_EQ(lines.size(), 5U) << runs[0].out << runs[0].err;
  EXPECT_EQ(lines[4],
            "genesis: 3 transactions, 1 validator; not counted: Node2 (line 2: misspelled "
            "services: \"Services\"), Node3 (line 3: type 0 as a number, not the text \"0\")");
  EXPECT_NE(lines[2].find("client_port of target Node1 at " + closed.endpoint()), std::string::npos)
      << lines[2];
  const auto json = testing::parse_json_document(runs[1].out);
  const std::string detail = json["targets"][0]["detail"].get<std::string>();
  EXPECT_NE(detail.find("client_port of target Node1"), std::string::npos) << detail;
  // The address came from a genesis file, so the advice must say client_port. An upper-case PORT
  // anywhere in the text or the JSON detail would be wording meant for another source of targets.
  for (const std::string& text : {lines[2], detail}) {
    EXPECT_EQ(text.find("PORT"), std::string::npos) << text;
  }
  EXPECT_EQ(json["summary"]["genesis"]["not_counted"].size(), 2U);
  EXPECT_EQ(node2.request_count(), 0U);
}

// Two histories of a pool's ledger: the main one, and a fork that parts from it at its third
// transaction. A node holds the first `size` of one of them.
struct Held {
  // How many transactions the node holds, counted from the first. history makes eight, so a size
  // lies between 0 and 8.
  std::size_t size = 0;
  // Matters only from size 3 on: the first two transactions are the same in both histories, so a
  // shorter fork equals the main ledger of that size.
  bool fork = false;
  bool bad_proof = false;  // its consistency proofs do not verify
};

// The main history numbers its transactions 0 to 7. The fork has 0, 1, f2, f3 and so on to f7, so
// the two share a prefix of two, and from the third transaction on their roots differ at equal
// sizes.
std::vector<std::string> history(bool fork) {
  std::vector<std::string> transactions;
  transactions.reserve(8);
  for (int i = 0; i < 8; ++i) {
    transactions.push_back(R"({"txn":{"type":"1"},"n":")" + std::string(fork && i >= 2 ? "f" : "") +
                           std::to_string(i) + "\"}");
  }
  return transactions;
}

// Gives the same root for the same size and fork on every call, so the test can work out a node's
// root again instead of asking the node. bad_proof leaves the root alone and spoils only the
// proofs.
node::NodeLedger ledger_held(const Held& held) {
  node::NodeLedger ledger = node::ledger_of(history(held.fork), held.size);
  ledger.altered_proofs = held.bad_proof;
  return ledger;
}

// A genesis file of `nodes`, Node1 first, each a validator at its local node.
std::string genesis_of(const std::vector<node::LocalNode>& nodes) {
  std::string content;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // The ip is not set here, so the validator gets whatever address a fresh Target starts with.
    Target at;
    at.dest = nodes[i].dest();
    at.port = port_of(nodes[i]);
    // Nodes at even indexes use the wrapped layout and the others the older one, so a pool of two
    // or more mixes both in one file.
    content += node_transaction(at.dest, validator("Node" + std::to_string(i + 1), at), i % 2 == 0);
  }
  return content;
}

// A majority is more than half of the answering nodes: 6 of 11 and 3 of 5 are, 2 of 4 is not. A
// shorter ledger is judged by a proof from a majority node, a longer one by its own node's proof.
// One as long as the majority's with another root has diverged, with no proof needed.
TEST(GenesisPool, ProvesHowEachLedgerStandsToTheMajoritysInEveryFormat) {
  const Held main{5};
  const struct {
    std::string what;
    std::vector<Held> held;
    std::string line;                    // the text's ledger line, roots as R(size[, fork])
    std::vector<std::string> agreement;  // each target's, "null" without a majority
    std::string nagios;                  // the plugin text, before the perfdata
    // In the first case the 3 fit one proof for size 4 from a majority node, which settles both
    // Node7 and Node8, and one each from Node9 and Node11. Node10 has the majority's size and
    // needs none.
    std::size_t requests;                // the proof requests the pool's nodes got in all
  } cases[] = {
      {"behind, ahead, and forks shorter, as long and longer",
       {main, main, main, main, main, main, {4}, {4, true}, {7}, {5, true}, {7, true}},
       "pool ledger: 6 of 11 answering nodes agree on 5 transactions (root R(5)); behind: Node7 "
       "(4); ahead: Node9 (7); diverged: Node8 (root R(4,fork)), Node10 (root R(5,fork)), Node11 "
       "(root R(7,fork))",
       {"agrees", "agrees", "agrees", "agrees", "agrees", "agrees", "behind", "diverged", "ahead",
        "diverged", "diverged"},
       "CURVE WARNING - 11 of 11 nodes answer; ledger behind: Node7 (4); ledger ahead: Node9 (7); "
       "ledger diverged: Node8, Node10, Node11",
       3},
      {"proofs that do not verify, from a majority node and from a longer one",
       {{5, false, true}, main, main, {2}, {7, false, true}},
       "pool ledger: 3 of 5 answering nodes agree on 5 transactions (root R(5)); unproven: Node4 "
       "(2; Node1's proof does not verify), Node5 (7; Node5's proof does not verify)",
       {"agrees", "agrees", "agrees", "unproven", "unproven"},
       "CURVE WARNING - 5 of 5 nodes answer; ledger unproven: Node4 (Node1's proof does not "
       "verify), Node5 (Node5's proof does not verify)",
       2},
      {"two against two: no majority, no proof asked",
       {{4}, main, {4}, main},
       "pool ledger: no majority among 4 answering nodes: 5 transactions (root R(5)) on Node2, "
       "Node4; 4 transactions (root R(4)) on Node1, Node3",
       {"null", "null", "null", "null"},
       "CURVE WARNING - 4 of 4 nodes answer; ledger: no majority",
       0},
  };
  // Stands in for a real root in the output, so the expected lines can say R(5) or R(4,fork)
  // instead of a long hash.
  auto root_text = [](std::size_t size, bool fork) {
    return "R(" + std::to_string(size) + (fork ? ",fork" : "") + ")";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<node::LocalNode> nodes;
    for (const Held& held : c.held) {
      node::NodeConfig config;
      config.ledger = ledger_held(held);
      nodes.push_back(testing::started_node(config));
    }
    const Scratch scratch;
    const std::string path = scratch.file("pool_transactions_genesis", genesis_of(nodes));
    const auto runs =
        run_pools_together({{"--genesis", path, "--timeout", "5"},
                            {"--genesis", path, "--output", "json", "--timeout", "5"},
                            {"--genesis", path, "--output", "nagios", "--timeout", "5"}});
    std::string text = runs[0].out;
    for (const Held& held : c.held) {
      const std::string root = ledger_held(held).root;
      // Each replacement removes one occurrence, so searching again from the start ends once none
      // is left. Nodes with equal ledgers share a root: the first of them replaces it everywhere
      // and the rest find nothing.
      for (std::size_t at = text.find(root); at != std::string::npos; at = text.find(root)) {
        text.replace(at, root.size(), root_text(held.size, held.fork));
      }
    }
    const auto lines = lines_of(text);
    // Beyond one row per node there are four lines: the header, the summary, the ledger line and
    // the genesis line. The ledger line therefore sits at the node count plus 2, index 13 for
    // eleven nodes.
    ASSERT_EQ(lines.size(), c.held.size() + 4) << runs[0].out << runs[0].err;
    EXPECT_EQ(runs[0].exit_status, 0);  // agreement is not reachability
    EXPECT_EQ(lines[c.held.size() + 2], c.line);

    const auto json = testing::parse_json_document(runs[1].out);
    ASSERT_EQ(json["targets"].size(), c.held.size());
    for (std::size_t i = 0; i < c.held.size(); ++i) {
      // dump writes a string with its quotes and a missing value as a bare null, so the two cannot
      // be confused: the expected word gets quotes unless it stands for no majority.
      EXPECT_EQ(json["targets"][i]["ledger"]["agreement"].dump(),
                c.agreement[i] == "null" ? "null" : '"' + c.agreement[i] + '"')
          << "Node" << i + 1;
    }
    EXPECT_EQ(json["summary"]["ledger"]["size"].is_null(), c.agreement[0] == "null");

    EXPECT_EQ(runs[2].exit_status, 1);  // WARNING
    // Cuts off the perfdata, which begins after the bar.
    EXPECT_EQ(runs[2].out.substr(0, runs[2].out.find(" | ")), c.nagios);

    // Three runs, each one probe per node and the same proof requests.
    std::size_t requests = 0;
    for (const node::LocalNode& node : nodes) requests += node.request_count();
    // For the first case that is 3 * (11 + 3) = 42, for the second 3 * (5 + 2) = 21, and for the
    // tied one 3 * 4 = 12. A repeated probe or a needless proof request breaks the sum.
    EXPECT_EQ(requests, 3 * (c.held.size() + c.requests));
  }
}

TEST(GenesisPool, BadFileOrCommandLineIsRefusedBeforeAnythingIsProbed) {
  const node::LocalNode node = testing::started_node();
  Target at;
  at.dest = node.dest();
  at.port = port_of(node);
  const std::string first = node_transaction(node.dest(), validator("Node1", at), true);
  const Scratch scratch;
  // A file that exists, so the refusal of --targets beside --genesis cannot be put down to a
  // missing file.
  const std::string good = scratch.file("good", first);
  // Most cases open with a valid Node1 at the live node, so a program that probed before reading
  // to the end would reach it. In the first, {"txn": fills columns 1 to 7 and the line ends where
  // a value is due, hence column 8.
  const struct {
    std::string content;
    Args extra;
    std::string error;  // after the file's path, or the whole usage error
    // The status of a refused run in the text and JSON formats. The nagios case overrides it with
    // 3, the plugin status for UNKNOWN.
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
    // Each case has a file of its own, since the runs go together, and its path is kept because
    // the expected error begins with it.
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
    // An error that starts with a colon is about the file and follows its path. The others are
    // about the command line and stand alone.
    const std::string error = c.error[0] == ':' ? paths[i] + c.error : c.error;
    // The user's own mistake: one line, with no place in the source.
    EXPECT_EQ(run.err.rfind("curve-probe: " + error, 0), 0U) << run.err;
    EXPECT_EQ(lines_of(run.err).size(), 1U) << run.err;
    const bool json = std::find(c.extra.begin(), c.extra.end(), "json") != c.extra.end();
    // The error goes to standard error in every format, while standard output keeps the shape
    // asked for: one UNKNOWN line for nagios, an object for JSON, nothing for text.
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

// The same against curve-probe-node processes started from a local pool, one of them sending
// proofs that do not verify (--bad-proof): the node behind is unproven, never behind.
TEST(GenesisPool, ANodeProcessWhoseProofDoesNotVerifyLeavesTheLedgerUnproven) {
  const Scratch scratch;
  const std::string dir = scratch.file("pool", "");
  // The scratch file serves only to get a path inside the folder. It is removed so that
  // --write-genesis finds nothing there and can make the pool's directory.
  std::filesystem::remove(dir);
  const ProcessResult wrote =
      testing::run_process(CURVE_PROBE_NODE_BINARY, {"--write-genesis", "4", dir});
  ASSERT_EQ(wrote.exit_status, 0) << wrote.err;
  std::deque<ChildNode> nodes;  // each started in place: a child process is not moved
  for (const Args& extra : {Args{"--bad-proof"}, Args{}, Args{}, Args{"--ledger-size", "2"}}) {
    // Nodes are numbered from 1, so the size before the insertion plus 1 gives the next. Node1
    // gets --bad-proof and Node4 the short ledger of 2.
    Args args = {"--pool", dir, "--node", std::to_string(nodes.size() + 1)};
    args.insert(args.end(), extra.begin(), extra.end());
    nodes.emplace_back(args);
  }
  const ProcessResult run = run_pool({"--genesis", dir + "/pool_genesis", "--timeout", "5"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  const auto lines = lines_of(run.out);
  // Header, four rows, summary, ledger line and genesis line: eight, with the ledger line at index
  // 6.
  ASSERT_EQ(lines.size(), 8U) << run.out;
  EXPECT_TRUE(
      lines[6].starts_with("pool ledger: 3 of 4 answering nodes agree on 4 transactions "
                           "(root "))
      << lines[6];
  // Only the two ends of the line are checked, as the root between them is not known here. Node4
  // holds a true prefix, but the proof that would show it comes from Node1 and fails, so the
  // verdict stays unproven.
  EXPECT_TRUE(lines[6].ends_with("); unproven: Node4 (2; Node1's proof does not verify)"))
      << lines[6];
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
    // The full text is compared, newline included, so the programs may differ in nothing but the
    // name in front.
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
