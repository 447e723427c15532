// What the node's answer says of its pool ledger, end to end: in the JSON of a single run and of
// each pool target, as one --explain line, and nowhere in the plain run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "json_document.hpp"
#include "node/local_node.hpp"
#include "node/node_ledger.hpp"
#include "probe_command.hpp"
#include "started_node.hpp"

namespace curve_probe::e2e {
namespace {

using nlohmann::ordered_json;
using node::LocalNode;
using node::NodeConfig;
using testing::lines_of;
using Lines = std::vector<std::string>;

// The expected texts in cases() spell out the size 3 and the words "3 transactions", so adding or
// dropping a line here breaks them.
const Lines TRANSACTIONS = {R"({"txn":{"type":"0"},"n":1})", R"({"txn":{"type":"0"},"n":2})",
                            R"({"txn":{"type":"0"},"n":3})"};

// The optional goes to the node as it is: nullopt makes a node whose answer says no ledger, which
// is another case than a ledger of size 0.
LocalNode node_holding(std::optional<node::NodeLedger> ledger) {
  NodeConfig config;
  config.ledger = std::move(ledger);
  return testing::started_node(config);
}

struct Case {
  const char* name;
  std::optional<node::NodeLedger> ledger;
  // Compared as text with dump() of an ordered_json, so the order of the members and the lack of
  // spaces are part of the expectation.
  std::string json;                 // the "ledger" member
  // With nullopt, no line of the explanation may start with "the node's pool ledger".
  std::optional<std::string> line;  // the --explain line
};

std::vector<Case> cases() {
  // The expected roots below come from these same objects, so the tests show that the probe
  // reports the root its node holds, not that the root itself was computed rightly.
  const node::NodeLedger whole = node::ledger_of(TRANSACTIONS);
  const node::NodeLedger one = node::ledger_of(TRANSACTIONS, 1);
  // The node of an empty ledger is not ahead of the probe's txnSeqNo 0: it answers its status.
  const node::NodeLedger empty = node::given_ledger(0, whole.root);
  // Sizes 3 and 1 read as a CONSISTENCY_PROOF, size 0 as a LEDGER_STATUS. Size 1 also checks the
  // singular "1 transaction". The position in this list becomes the node's name in the pool test.
  return {
      {"a consistency proof", whole,
       R"({"message":"CONSISTENCY_PROOF","id":0,"size":3,"root":")" + whole.root +
           R"(","view_no":null,"pp_seq_no":null})",
       "the node's pool ledger: 3 transactions, root " + whole.root},
      {"one transaction", one,
       R"({"message":"CONSISTENCY_PROOF","id":0,"size":1,"root":")" + one.root +
           R"(","view_no":null,"pp_seq_no":null})",
       "the node's pool ledger: 1 transaction, root " + one.root},
      {"a ledger status", empty,
       R"({"message":"LEDGER_STATUS","id":0,"size":0,"root":")" + whole.root +
           R"(","view_no":null,"pp_seq_no":null})",
       "the node's pool ledger: 0 transactions, root " + whole.root},
      {"an answer that says no ledger", std::nullopt, "null", std::nullopt},
  };
}

TEST(Ledger, InTheJsonAndTheExplanationOfASingleRun) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const LocalNode node = node_holding(c.ledger);
    const auto plain = run_probe(node);
    // The same lines for each case, with or without a ledger. They are compared as the whole
    // output, so one extra line about the ledger fails the test.
    const Lines answered =
        connected_lines(port_of(node)) +
        Lines{waiting_line("15"), "Got reply from validator", "ZMQ CONNECTION IS POSSIBLE!!!"};
    EXPECT_EQ(lines_of(plain.out), answered);

    const auto json = run_probe(node, {"--output", "json"});
    EXPECT_EQ(json.exit_status, 0);
    const ordered_json report = testing::parse_json_document(json.out);
    EXPECT_EQ(report.at("ledger").dump(), c.json);

    const Lines explained = lines_of(run_probe(node, {"--explain"}).out);
    const auto found = std::find_if(explained.begin(), explained.end(), [](const std::string& l) {
      return l.starts_with("the node's pool ledger");
    });
    if (c.line) {
      // Told once the answer is in, just before the verdict.
      ASSERT_NE(found, explained.end());
      EXPECT_EQ(*found, *c.line);
      // ASSERT leaves the test when the ledger's line is the last one; without it, found[1] would
      // read past the end of the vector.
      ASSERT_NE(found + 1, explained.end());
      EXPECT_EQ(found[1], "ZMQ CONNECTION IS POSSIBLE!!!");
    } else {
      EXPECT_EQ(found, explained.end());
    }
  }
}

// The same ledger's answer, alone in its message or not.
TEST(Ledger, OnlyFromAnAnswerOfOneFrame) {
  using namespace std::chrono_literals;
  const node::NodeLedger ledger = node::ledger_of(TRANSACTIONS);
  struct Mode {
    const char* name;
    node::ReplyMode mode;
    // Whether the report is to hold a ledger; the node has one in every mode.
    bool read;
  };
  const Mode modes[] = {
      {"delayed, one frame", node::ReplyMode::Delayed, true},
      {"the second frame of two, the first not UTF-8", node::ReplyMode::TwoFramesFirstInvalid,
       false},
      {"the first of many frames", node::ReplyMode::ManyFrames, false},
  };
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.name);
    NodeConfig config;
    config.mode = m.mode;
    config.delay = 100ms;
    config.ledger = ledger;
    const LocalNode node = testing::started_node(config);
    const auto run = run_probe(node, {"--output", "json", "--timeout", "5"});
    EXPECT_EQ(run.exit_status, 0);
    const ordered_json report = testing::parse_json_document(run.out);
    // A ledger that is not read costs nothing else: the probe still exits with 0 and calls the
    // connection possible.
    EXPECT_EQ(report.at("possible"), true);
    // at() throws on a missing key, so "ledger" has to be present, as null, even where nothing was
    // read.
    EXPECT_EQ(report.at("ledger").is_null(), !m.read) << report.at("ledger");
  }
}

TEST(Ledger, InEachTargetOfAPool) {
  const std::vector<Case> all = cases();
  // Both runs below connect to these nodes, so they are kept here until the test ends.
  std::vector<LocalNode> nodes;
  std::string targets;
  for (std::size_t i = 0; i < all.size(); ++i) {
    nodes.push_back(node_holding(all[i].ledger));
    // The name carries the index of the case, as in "node2" for all[2], by which the results are
    // matched again below.
    targets += nodes.back().dest() + " 127.0.0.1 " + port_of(nodes.back()) + " node" +
               std::to_string(i) + "\n";
  }
  // A writable array, since mkdtemp puts the folder's real name over the X's.
  char dir[] = "/tmp/ledger_test_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/pool.txt";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before a probe reads it.
  std::ofstream(path) << targets;
  // Ends in a bare --output on purpose: each run appends its own format.
  const Lines args = {"--targets", path, "--timeout", "5", "--tries-count", "1", "--output"};

  const auto jsonl = run_probe(args + Lines{"jsonl"});
  const auto json = run_probe(args + Lines{"json"});
  std::filesystem::remove_all(dir);

  std::vector<ordered_json> objects;
  for (const std::string& line : lines_of(jsonl.out)) {
    objects.push_back(testing::parse_json_document(line));
  }
  // The document's targets say how each ledger stands to the majority's; these nodes have none.
  ordered_json document = testing::parse_json_document(json.out);
  // Taken by reference because "agreement" is erased in place; what is left can then be compared
  // with the same text as a single run's ledger.
  for (ordered_json& target : document.at("targets")) {
    if (target.at("ledger").is_object()) {
      EXPECT_TRUE(target.at("ledger").at("agreement").is_null());
      target.at("ledger").erase("agreement");
    }
    objects.push_back(target);
  }
  // Four cases in two formats make 8 objects. Without this count, a target missing from either
  // output would go unnoticed by the loop below.
  ASSERT_EQ(objects.size(), 2 * all.size()) << jsonl.out << json.out;
  for (const ordered_json& object : objects) {
    const std::string name = object.at("name").get<std::string>();
    SCOPED_TRACE(name);
    // Drops the four letters of "node" and reads the rest as the index, so the order of the
    // targets in the output does not matter.
    const Case& c = all.at(std::stoul(name.substr(4)));
    EXPECT_EQ(object.at("ledger").dump(), c.json);
  }
}

}  // namespace
}  // namespace curve_probe::e2e
