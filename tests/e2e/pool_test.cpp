// The pool run (--targets) against a pool of local peers: each target's reason in every format,
// all probed at once, jsonl in completion order, standard input, bad input refused before
// anything is probed, the plugin states, and the progress line on a terminal only.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.hpp"
#include "json_document.hpp"
#include "node/local_node.hpp"
#include "probe_command.hpp"
#include "scratch_folder.hpp"
#include "started_node.hpp"
#include "targets.hpp"

namespace curve_probe::e2e {
namespace {

using testing::lines_of;
using testing::ProcessResult;
using Lines = std::vector<std::string>;
using Args = std::vector<std::string>;

// Long enough for a node without CURVE to show the mechanism mismatch (see the diagnosis tests).
constexpr int WAIT_S = 5;

// What one line of the pool should come to: `peer` picks the local peer it is aimed at, and
// `reason` is the word the reports must give for it. The text "ok" is also the mark of success:
// the tests below take a member with any other reason as failed.
struct Member {
  std::string_view name;
  Peer peer;
  std::string_view reason;
};

// In file order. The silent node comes first and ends last of the waiting ones; the answering
// nodes end within milliseconds.
constexpr std::array<Member, 6> POOL = {{
    {"silent", Peer::SilentNode, "no_reply"},
    {"alpha", Peer::AnsweringNode, "ok"},
    {"closed", Peer::ClosedPort, "refused"},
    {"wrong-key", Peer::OtherNodesKey, "handshake_rejected"},
    {"no-curve", Peer::NodeWithoutCurve, "not_curve"},
    {"beta", Peer::AnsweringNode, "ok"},
}};

using Scratch = testing::ScratchFolder;

// Gives one line of a targets file: key, address, port and name, parted by single spaces. The
// newline is part of it, so lines can be joined as they are, and what a test appends begins a new
// line.
std::string line_for(const Target& target, std::string_view name) {
  return target.dest + " " + target.ip + " " + target.port + " " + std::string(name) + "\n";
}

// Splits at runs of white space, so the padding of the text table's columns does not matter. An
// empty cell would vanish and move the later words one place forward, which is why the text test
// asks for exactly six words before it looks at them by index.
std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// GoogleTest builds a new fixture for each TEST_F, so each of those tests calls `make_target` for
// its own six targets and writes its own pool.txt. `targets_[i]` belongs to `POOL[i]`, and both
// stand on line i + 1 of the file; the tests index them side by side and rely on that order.
class PoolRun : public ::testing::Test {
 protected:
  // The targets are made here and not in a constructor because ASSERT_TRUE returns from the
  // function it is in, which a constructor does not allow. A fatal failure here also keeps the
  // test's body from running with only part of the pool.
  void SetUp() override {
    for (const Member& member : POOL) {
      auto target = make_target(member.peer);
      ASSERT_TRUE(target) << member.name << ": " << target.error();
      targets_.push_back(target.value());
      content_ += line_for(target.value(), member.name);
    }
    path_ = scratch_.file("pool.txt", content_);
  }

  // The arguments of a run with one try and a wait of WAIT_S seconds for each target. `extra` goes
  // last, after these settings.
  Args pool_args(const Args& extra) const {
    Args args = {"--targets", path_, "--timeout", std::to_string(WAIT_S), "--tries-count", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  Scratch scratch_;
  std::vector<Target> targets_;
  std::string content_;
  std::string path_;
};

// `runs` keeps the order of the argument lists: 0 is text, 1 text with --explain, 2 json, 3 jsonl
// and 4 nagios. The blocks below pick their run by that index, so a run put in between moves the
// ones after it.
TEST_F(PoolRun, EachTargetsReasonInEveryFormatWithAllProbedAtOnce) {
  const auto runs =
      run_pools_together({pool_args({}), pool_args({"--explain"}), pool_args({"--output", "json"}),
                          pool_args({"--output", "jsonl"}), pool_args({"--output", "nagios"})});
  // With WAIT_S at 5 the bound is 15 s: a single wait leaves 10 s for starting up and for a busy
  // machine, while four waits in a row would take 20 s and fail.
  for (const ProcessResult& run : runs) {
    // One wait, not the sum of four: every target is probed at the same time.
    EXPECT_LT(run.elapsed, std::chrono::seconds(3 * WAIT_S));
    EXPECT_EQ(run.err, "");  // no progress line without a terminal
  }

  {
    SCOPED_TRACE("text");
    const Lines lines = lines_of(runs[0].out);
    EXPECT_EQ(runs[0].exit_status, 1);
    // A heading, six rows and the closing summary: 8 lines. The size is asserted first because the
    // loop reads `lines[i + 1]` unchecked.
    ASSERT_EQ(lines.size(), POOL.size() + 2);
    EXPECT_EQ(words_of(lines[0]),
              (Lines{"name", "endpoint", "result", "tcp_connect_ms", "handshake_ms", "reply_ms"}));
    for (std::size_t i = 0; i < POOL.size(); ++i) {
      const auto words = words_of(lines[i + 1]);
      ASSERT_EQ(words.size(), 6U) << lines[i + 1];
      EXPECT_EQ(words[0], POOL[i].name);
      EXPECT_EQ(words[1], targets_[i].endpoint());
      EXPECT_EQ(words[2], POOL[i].reason);
      // Compares two truth values, so it fails both ways: when a failed target shows a reply time,
      // and when an answering one shows none.
      EXPECT_EQ(words[5] == "-", POOL[i].reason != "ok");
    }
    // Of six nodes one may fail, so 6 - 1 = 5 must answer. Only alpha and beta do, hence "not
    // reachable". The counts by reason add up to the total: 2 + 1 + 1 + 1 + 1 = 6.
    EXPECT_EQ(lines.back(),
              "6 targets: 2 ok, 1 refused, 1 not_curve, 1 handshake_rejected, 1 no_reply; "
              "tolerates 1 failure; consensus not reachable: 2 of 6 answer, 5 needed");
  }
  {
    SCOPED_TRACE("text, explained");
    const Lines lines = lines_of(runs[1].out);
    // A diagnosis under each failed row, and the derived key under the wrong key's.
    ASSERT_EQ(lines.size(), POOL.size() + 2 + 4 + 1);
    std::size_t row = 1;
    for (const Member& member : POOL) {
      EXPECT_EQ(words_of(lines[row]).at(0), member.name);
      if (member.reason == "ok") {
        ++row;
        continue;
      }
      EXPECT_EQ(lines[row + 1].substr(0, 4), "    ");
      // Indentation alone would pass the check before this one; there must be some text after it.
      EXPECT_NE(lines[row + 1].find_first_not_of(' '), std::string::npos);
      row += 2;
      if (member.reason == "handshake_rejected") {
        // `rfind` with position 0 can match only at the start of the line, so this is a test for a
        // prefix. The key that follows is not compared here.
        EXPECT_EQ(lines[row].rfind("    The server key derived from DEST (Z85): ", 0), 0U)
            << lines[row];
        ++row;
      }
    }
  }
  {
    SCOPED_TRACE("json");
    EXPECT_EQ(runs[2].exit_status, 1);
    // The whole document stands on one line, with no line breaks for layout.
    ASSERT_EQ(lines_of(runs[2].out).size(), 1U);
    const auto json = testing::parse_json_document(runs[2].out);
    ASSERT_EQ(json["targets"].size(), POOL.size());
    for (std::size_t i = 0; i < POOL.size(); ++i) {
      const auto& target = json["targets"][i];
      EXPECT_EQ(target["name"], POOL[i].name);
      EXPECT_EQ(target["reason"], POOL[i].reason);
      EXPECT_EQ(target["endpoint"], targets_[i].endpoint());
      EXPECT_EQ(target["possible"], POOL[i].reason == "ok");
      // Not each target need have a server key to compare with; dereferencing the empty optional
      // would be undefined.
      if (targets_[i].server_key) {
        EXPECT_EQ(target["server_key"], *targets_[i].server_key);
      }
    }
    const auto& summary = json["summary"];
    EXPECT_EQ(summary["total"], 6);
    EXPECT_EQ(summary["ok"], 2);
    EXPECT_EQ(summary["failed"], 4);
    EXPECT_EQ(summary["by_reason"]["handshake_rejected"], 1);
    EXPECT_EQ(summary["tolerated_failures"], 1);
    EXPECT_EQ(summary["consensus_reachable"], false);
    // The silent node uses up its wait of 5 s, so the run's own figure must lie above 5000 ms. A
    // smaller one would mean that the run gave up early or measured something else.
    EXPECT_GT(summary["elapsed_ms"].get<double>(), 1000.0 * WAIT_S);
  }
  {
    SCOPED_TRACE("jsonl");
    EXPECT_EQ(runs[3].exit_status, 1);
    const Lines lines = lines_of(runs[3].out);
    // One object for each target and nothing more: this format has neither a heading nor a summary
    // line.
    ASSERT_EQ(lines.size(), POOL.size());
    std::vector<std::string> names;
    for (const std::string& line : lines) {
      const auto json = testing::parse_json_document(line);
      names.push_back(json["name"]);
      // The lines come in the order in which the probes ended, which differs from run to run, so
      // the expected member is looked up by name and not by index.
      const auto member = std::find_if(POOL.begin(), POOL.end(),
                                       [&](const Member& m) { return m.name == names.back(); });
      // Must stay an ASSERT: with an unknown name `member` is the end of the array, and the next
      // line dereferences it.
      ASSERT_NE(member, POOL.end());
      EXPECT_EQ(json["reason"], member->reason);
    }
    // As each ended: every settled failure as soon as it is settled (the default), before the
    // silent node's wait is out.
    EXPECT_EQ(names.back(), "silent");
  }
  {
    SCOPED_TRACE("nagios");
    // The exit status is the plugin state: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN. Two answers
    // where five are needed make it critical, while the other formats end the same pool with 1.
    EXPECT_EQ(runs[4].exit_status, 2);
    const Lines lines = lines_of(runs[4].out);
    ASSERT_EQ(lines.size(), 1U);
    // The comparison stops after "alpha=0." because the digits of the reply time differ in each
    // run. "U" stands for a value that could not be determined, and the fields after it are the
    // warning and critical limits (none set) and the minimum, 0. Both the failures and the figures
    // follow the file's order.
    const std::string expected_start =
        "CURVE CRITICAL - 2 of 6 nodes answer, consensus not reachable; failed: silent "
        "(no_reply), closed (refused), wrong-key (handshake_rejected), no-curve (not_curve) | "
        "ok=2 failed=4 silent=U;;;0; alpha=0.";
    EXPECT_EQ(lines[0].substr(0, expected_start.size()), expected_start);
    EXPECT_NE(lines[0].find(" closed=U;;;0; wrong-key=U;;;0; no-curve=U;;;0; beta=0."),
              std::string::npos);
  }
}

TEST_F(PoolRun, ReadsTheTargetsFromStandardInput) {
  const std::string bad = scratch_.file("bad.txt", content_ + "only two\n");
  // The second argument is the file that the run gets as its standard input; "-" tells it to read
  // its targets from there.
  const ProcessResult good =
      run_pool({"--targets", "-", "--timeout", "1", "--fail-fast", "--output", "jsonl"}, path_);
  EXPECT_EQ(lines_of(good.out).size(), POOL.size());
  EXPECT_EQ(good.exit_status, 1);

  const ProcessResult refused = run_pool({"--targets", "-"}, bad);
  // Input that is refused ends with 101, apart from the 1 of a run that probed its targets and
  // found failures.
  EXPECT_EQ(refused.exit_status, 101);
  EXPECT_NE(refused.err.find("standard input:7: too few fields (2)"), std::string::npos)
      << refused.err;
}

TEST_F(PoolRun, SignalStreamsTheRestAsInterruptedAndEndsTheReport) {
  // The answering nodes' lines come while the others still wait (every try, with
  // --no-fail-fast): jsonl is written as each ends.
  testing::ChildProcess run(CURVE_PROBE_BINARY, {"--targets", path_, "--timeout", "60",
                                                 "--no-fail-fast", "--output", "jsonl"});
  Lines first;
  // Exactly two targets can end before the signal, the answering ones. Asking for a third line
  // would run into the limit of 20 s, as the others have 60 s to wait.
  for (int i = 0; i < 2; ++i) {
    const auto line = run.next_line(std::chrono::seconds(20));
    ASSERT_TRUE(line);
    first.push_back(testing::parse_json_document(*line)["name"]);
  }
  // Either of the two may answer first, so they are sorted before they are compared.
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (Lines{"alpha", "beta"}));
  std::string rest;
  EXPECT_EQ(run.stop_with(SIGTERM, rest, std::chrono::seconds(20)), 128 + SIGTERM);
  const Lines lines = lines_of(rest);
  // `rest` holds only what `next_line` has not handed out: 6 - 2 = 4 lines. A fifth would mean
  // that a target already reported was reported again as interrupted.
  ASSERT_EQ(lines.size(), POOL.size() - 2);
  for (const std::string& line : lines) {
    const auto json = testing::parse_json_document(line);
    EXPECT_EQ(json["reason"], "interrupted") << line;
  }
}

// With one probe at a time, most targets have not even been handed to the engine when the
// signal comes: they are reported all the same.
TEST(PoolInterrupted, ReportsTheTargetsNotYetStartedToo) {
  const node::LocalNode answering = testing::started_node();
  node::NodeConfig silent_config;
  silent_config.mode = node::ReplyMode::Silent;
  const node::LocalNode silent = testing::started_node(silent_config);
  constexpr int LATER = 8;
  // The order of the lines makes the case: "first" ends at once and frees the only slot, and
  // "silent" then takes it for up to 60 s. The later ones use the answering node, so one that was
  // started would say "ok" and not "interrupted".
  std::string content = answering.dest() + " 127.0.0.1 " + port_of(answering) + " first\n" +
                        silent.dest() + " 127.0.0.1 " + port_of(silent) + " silent\n";
  for (int i = 0; i < LATER; ++i) {
    content +=
        answering.dest() + " 127.0.0.1 " + port_of(answering) + " later" + std::to_string(i) + "\n";
  }
  const Scratch scratch;
  testing::ChildProcess run(CURVE_PROBE_BINARY,
                            {"--targets", scratch.file("pool.txt", content), "--timeout", "60",
                             "--parallel", "1", "--output", "jsonl"});
  // Waiting for this line before the signal makes sure that "first" is over and cannot be among
  // the interrupted ones.
  const auto first = run.next_line(std::chrono::seconds(20));
  ASSERT_TRUE(first);
  EXPECT_EQ(testing::parse_json_document(*first)["name"], "first");
  std::string rest;
  EXPECT_EQ(run.stop_with(SIGTERM, rest, std::chrono::seconds(20)), 128 + SIGTERM);
  Lines names;
  for (const std::string& line : lines_of(rest)) {
    const auto json = testing::parse_json_document(line);
    EXPECT_EQ(json["reason"], "interrupted") << line;
    names.push_back(json["name"]);
  }
  Lines expected = {"silent"};
  for (int i = 0; i < LATER; ++i) expected.push_back("later" + std::to_string(i));
  // Compared unsorted, unlike in the test above: the interrupted targets must come in the file's
  // order, with none missing and none twice.
  EXPECT_EQ(names, expected);
}

// The pool looks names up itself (so that one that hangs holds up no other target); one that
// does not resolve is reported as the single run, where libzmq looks it up, reports it.
TEST(PoolUnresolved, NameThatDoesNotResolveIsReportedAsTheSingleRunReportsIt) {
  auto target = make_target(Peer::UnresolvableName);
  // Whether a name fails to resolve depends on the machine's network; where such a target cannot
  // be had, the test is skipped and does not fail.
  if (!target) GTEST_SKIP() << target.error();
  const Scratch scratch;
  // Both runs get the same settings, so a difference between their reports can come only from how
  // the target was given.
  const Args settings = {"--timeout", "5", "--tries-count", "1", "--fail-fast", "--output", "json"};
  Args pool = {"--targets", scratch.file("pool.txt", line_for(target.value(), "nowhere"))};
  pool.insert(pool.end(), settings.begin(), settings.end());
  const auto runs = run_probes_together(
      {ProbeCommand{pool, true}, ProbeCommand{target.value().args(settings), true}});
  ASSERT_EQ(runs[0].exit_status, 1) << runs[0].err;
  ASSERT_EQ(runs[1].exit_status, 1) << runs[1].err;
  auto from_pool = testing::parse_json_document(runs[0].out)["targets"].at(0);
  auto single = testing::parse_json_document(runs[1].out);
  EXPECT_EQ(from_pool["name"], "nowhere");
  // The single run's report has no name. It is taken out here so that the objects can be compared
  // whole at the end; "stack" is checked and removed below for the same reason.
  from_pool.erase("name");
  EXPECT_EQ(from_pool["reason"], "unresolved");
  EXPECT_EQ(from_pool["endpoint"], target.value().endpoint());
  const auto event_names = [](const auto& report) {
    Lines names;
    for (const auto& event : report["events"]) names.push_back(event["event"]);
    return names;
  };
  // Three copies of the one event name: three failed attempts settle the matter under --fail-fast,
  // well before the wait is out.
  EXPECT_EQ(event_names(from_pool), Lines(3, "CONNECT_RETRIED")) << "settled on the third";
  EXPECT_EQ(event_names(from_pool), event_names(single));
  // The detail in the same words, but naming the target's field where the single run names its
  // option: a pool run has no --zmq_ip.
  const std::string pool_detail = from_pool["detail"];
  const std::string single_detail = single["detail"];
  EXPECT_NE(single_detail.find("--zmq_ip"), std::string::npos) << single_detail;
  EXPECT_EQ(pool_detail.find("--"), std::string::npos) << pool_detail;
  EXPECT_NE(pool_detail.find("ADDRESS of target nowhere at " + target.value().endpoint()),
            std::string::npos)
      << pool_detail;
  // The rest as it is, the events' times aside.
  for (const char* member : {"events", "detail"}) {
    from_pool.erase(member);
    single.erase(member);
  }
  EXPECT_EQ(from_pool["stack"], "client");
  from_pool.erase("stack");
  // Compares all members that are left, named here or not. A member added to only one of the two
  // reports fails at this point.
  EXPECT_EQ(from_pool, single);
}

TEST(PoolBadInput, IsRefusedWholeBeforeAnythingIsProbed) {
  const node::LocalNode node = testing::started_node();
  const std::string first = node.dest() + " 127.0.0.1 " + port_of(node) + " a\n";
  const Scratch scratch;
  // An `error` that starts with ':' is completed with the path of the case's own file; others are
  // looked for as they stand. A status of 3 also marks the nagios cases for the checks below.
  const struct {
    std::string content;
    Args extra;
    std::string error;  // after the file's path, or the whole usage error
    int status = 101;
  } cases[] = {
      {first + node.dest() + " 127.0.0.1\n", {}, ":2: too few fields (2)"},
      {first + node.dest() + " 127.0.0.1 1 b c\n", {}, ":2: too many fields (5)"},
      {first + "0OIl 127.0.0.1 1\n",
       {},
       ":2: DEST \"0OIl\" is not a verification key (Error while transform to base58: Invalid "
       "character '108' at position 3)"},
      {first + node.dest() + " 127.0.0.1 70000 b\n",
       {},
       ":2: PORT \"70000\" is not a number from 0 to 65535"},
      {first + node.dest() + " 127.0.0.2 1 a\n",
       {},
       ":2: the name \"a\" is already that of line 1"},
      {first + "# caf\xE9\n", {}, ":2: the line is not UTF-8 text"},
      {"# nobody yet\n", {}, ": no targets in it"},
      {first + "x\n", {"--output", "nagios"}, ":2: too few fields (1)", 3},
      {first + "x\n", {"--output", "json"}, ":2: too few fields (1)"},
      {first, {"--dest", node.dest()}, "--dest cannot be given with --targets"},
      {first, {"--zmq_ip", "127.0.0.1"}, "--zmq_ip cannot be given with --targets"},
      {first, {"--output", "nagios", "--zmq_port", "1"}, "--zmq_port cannot be given", 3},
      {first, {"--parallel", "0"}, "the value \"0\" of --parallel is below 1"},
      {first, {"--max-failed", "x"}, "the value \"x\" of --max-failed is not a valid integer"},
      {first, {"--output", "xml"}, "is not an output format: text, json, jsonl or nagios"},
      {first, {"--timeout", "9223372036854775807"}, "the wait cannot be counted in milliseconds"},
      {first, {"--tries"}, "unknown option \"--tries\""},
  };
  std::vector<Args> runs;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    paths.push_back(scratch.file("pool" + std::to_string(i) + ".txt", cases[i].content));
    Args args = {"--targets", paths.back(), "--timeout", "1"};
    args.insert(args.end(), cases[i].extra.begin(), cases[i].extra.end());
    runs.push_back(args);
  }
  // Names a path beside an existing file, where nothing was created. It is added after the loop so
  // that `results[i]` still belongs to `cases[i]`; its own result is the last one.
  runs.push_back({"--targets", scratch.file("gone", "") + ".missing"});
  const auto results = run_pools_together(runs);

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(::testing::PrintToString(c.content) + " " + ::testing::PrintToString(c.extra));
    const ProcessResult& run = results[i];
    EXPECT_EQ(run.exit_status, c.status);
    // For the first case this gives the path of pool0.txt followed by ":2: too few fields (2)".
    const std::string error = c.error[0] == ':' ? paths[i] + c.error : c.error;
    EXPECT_NE(run.err.find(error), std::string::npos) << run.err;
    // One line, with no place in the source: the user's own mistake.
    EXPECT_EQ(lines_of(run.err).size(), 1U) << run.err;
    EXPECT_EQ(run.err.find("raised at"), std::string::npos) << run.err;
    const bool json = std::find(c.extra.begin(), c.extra.end(), "json") != c.extra.end();
    // A monitoring system reads standard output, so there the refusal must appear as a state line
    // too. The 16 characters compared are the length of "CURVE UNKNOWN - ".
    if (c.status == 3) {
      EXPECT_EQ(run.out.substr(0, 16), "CURVE UNKNOWN - ");
      EXPECT_EQ(lines_of(run.out).size(), 1U);
    } else if (json) {
      const auto object = testing::parse_json_document(run.out);
      EXPECT_EQ(object["reason"], "invalid_option");
      // In the json report the message must begin the detail, where on standard error it may stand
      // anywhere in the line.
      EXPECT_EQ(object["detail"].get<std::string>().rfind(error, 0), 0U) << run.out;
    } else {
      EXPECT_EQ(run.out, "");
    }
  }
  EXPECT_EQ(results.back().exit_status, 101);
  EXPECT_NE(results.back().err.find(".missing: cannot open it: No such file or directory"),
            std::string::npos)
      << results.back().err;
  // Holds for all the runs together, as `run_pools_together` has returned their results by now.
  EXPECT_EQ(node.request_count(), 0U);
}

TEST(PoolNagios, StateFollowsTheFailuresAndTheThresholds) {
  std::vector<Target> answering;
  answering.reserve(4);
  // `value()` throws if a target could not be made, which fails the test here and not later with a
  // misleading state.
  for (int i = 0; i < 4; ++i) answering.push_back(make_target(Peer::AnsweringNode).value());
  const Target closed = make_target(Peer::ClosedPort).value();
  const Scratch scratch;
  // The failing nodes are the last ones: pool(2) has n1 and n2 answering, n3 and n4 refused. Cases
  // with the same number write the same text under the same name, and all the files are written
  // before the first run starts.
  auto pool = [&](int failing) {
    std::string content;
    for (int i = 0; i < 4; ++i) {
      content += line_for(i < 4 - failing ? answering[static_cast<std::size_t>(i)] : closed,
                          "n" + std::to_string(i + 1));
    }
    return scratch.file("pool" + std::to_string(failing) + ".txt", content);
  };
  // Of four nodes one may fail and three must answer. Without --max-failed that rule decides: one
  // failure warns, two are critical. With it the given number decides instead: one failure is
  // critical above a limit of 0, and two only warn within a limit of 2. A slow reply can raise the
  // state too. Each `start` ends before the first digits that vary.
  const struct {
    int failing;
    Args extra;
    std::string start;
    int status;
  } cases[] = {
      {0, {}, "CURVE OK - 4 of 4 nodes answer | ok=4 failed=0 n1=0.", 0},
      {1, {}, "CURVE WARNING - 3 of 4 nodes answer; failed: n4 (refused) | ok=3 failed=1 ", 1},
      {1,
       {"--max-failed", "0"},
       "CURVE CRITICAL - 3 of 4 nodes answer, 1 failed, more than --max-failed 0; failed: n4 "
       "(refused) |",
       2},
      {2,
       {},
       "CURVE CRITICAL - 2 of 4 nodes answer, consensus not reachable; failed: n3 (refused), n4 "
       "(refused) |",
       2},
      {2,
       {"--max-failed", "2"},
       "CURVE WARNING - 2 of 4 nodes answer, 2 failed, within --max-failed 2, though consensus "
       "needs 3; failed: n3 (refused), n4 (refused) |",
       1},
      // Every reply on loopback takes longer than a microsecond.
      {0, {"--warning", "0.000001"}, "CURVE WARNING - 4 of 4 nodes answer; slow: n1 (0.", 1},
      {1,
       {"--critical", "0.000001"},
       "CURVE CRITICAL - 3 of 4 nodes answer; failed: n4 (refused); slow: n1 (0.",
       2},
  };
  std::vector<Args> runs;
  for (const auto& c : cases) {
    Args args = {"--targets", pool(c.failing),       "--output", "nagios", "--fail-fast",
                 "--timeout", std::to_string(WAIT_S)};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    runs.push_back(args);
  }
  const auto results = run_pools_together(runs);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].start);
    EXPECT_EQ(results[i].exit_status, cases[i].status);
    EXPECT_EQ(results[i].out.substr(0, cases[i].start.size()), cases[i].start);
    // n4 is the last node, so it is among the failing ones as soon as there are any; with none it
    // must have a real figure.
    EXPECT_EQ(results[i].out.find(" n4=U") != std::string::npos, cases[i].failing > 0);
  }
}

// Runs curve-probe with all three standard streams on a pseudo-terminal; everything it wrote. A
// run still writing after `limit` is killed, and the test sees what it wrote until then.
std::string run_on_terminal(const Args& args,
                            std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  // `argv` holds pointers into these strings, so `storage` must be complete before the first
  // pointer is taken and must outlive the call of `execv`. The list ends with a null pointer, as
  // `execv` requires.
  std::vector<std::string> storage = {CURVE_PROBE_BINARY};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (std::string& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int master = -1;
  // The child gets the terminal's other end as its standard input, output and error. `master` then
  // yields all that it writes in one stream, in which the order of the progress line and the
  // report can be seen.
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  // If `execv` returns, it has failed. The child must leave at once, without running on as a
  // second copy of the test program; 127 is the status a shell gives for a command it cannot run.
  if (pid == 0) {
    ::execv(CURVE_PROBE_BINARY, argv.data());
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string written;
  std::array<char, 4096> buffer{};
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The time left is worked out anew on each turn, so neither output nor an interrupted call
    // extends the limit. It is held at 0 or above because a negative timeout makes `poll` wait
    // without end.
    pollfd readable{master, POLLIN, 0};
    const int ready =
        ::poll(&readable, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      ADD_FAILURE() << "the run on the terminal did not end within " << limit.count() << " ms";
      ::kill(pid, SIGKILL);
      break;
    }
    // A failed `poll` is treated like a failed `read`. Its errno is not EINTR, as that case has
    // gone round the loop already, so it ends the loop below.
    const ssize_t n = ready < 0 ? -1 : ::read(master, buffer.data(), buffer.size());
    if (n > 0) {
      written.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has closed the terminal
    }
  }
  ::close(master);
  // The child must be waited for, or it would stay behind as a zombie; a signal that interrupts
  // the wait only starts it again.
  int status = 0;
  // Ended, or killed above: the wait is short either way.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return written;
}

TEST_F(PoolRun, ProgressIsDrawnOnATerminalAndErasedBeforeTheReport) {
  const std::string written =
      run_on_terminal({"--targets", path_, "--timeout", "2", "--tries-count", "1"});
  // Back to the first column, then clear to the end of the line: what the run writes to wipe its
  // progress line before it draws the next one or the report.
  const std::string erase = "\r\x1b[K";
  const auto first = written.find(erase + "probed ");
  ASSERT_NE(first, std::string::npos) << ::testing::PrintToString(written);
  // The last erasure must be followed directly by the table's heading. A progress line drawn after
  // it, or left standing before the report, would put other text in this place.
  const auto last_erase = written.rfind(erase);
  EXPECT_EQ(written.substr(last_erase + erase.size(), 5), "name ");
  // The settled ones end within a fraction of the wait; the silent node is waited for, the line
  // saying for how long at most.
  const auto waiting = written.find("; waiting for 1 to answer, at most ");
  ASSERT_NE(waiting, std::string::npos) << ::testing::PrintToString(written);
  // The first digit after the phrase. With --timeout 2 the time left is at most 2 s, and 1 once
  // part of it has passed. `at` throws if the output was cut off just there.
  const char seconds =
      written.at(waiting + std::string_view("; waiting for 1 to answer, at most ").size());
  EXPECT_TRUE(seconds == '1' || seconds == '2') << ::testing::PrintToString(written);
  EXPECT_NE(written.find("6 targets: 2 ok"), std::string::npos);
}

}  // namespace
}  // namespace curve_probe::e2e
