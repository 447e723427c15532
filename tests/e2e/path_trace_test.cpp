// The path trace of the built curve-probe through a chain of routers in network namespaces of the
// test's own (router_chain.hpp): where each kind of break shows, in JSON, text and the pool's
// summary, and that a trace ends within a few seconds of the probe's own wait.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "json_document.hpp"
#include "network_namespace.hpp"
#include "node/local_node.hpp"
#include "prometheus_text.hpp"
#include "router_chain.hpp"
#include "run_process.hpp"
#include "scratch_folder.hpp"
#include "started_node.hpp"

namespace curve_probe::e2e {
namespace {

using Args = std::vector<std::string>;
using testing::RouterChain;

constexpr int ROUTERS = 3;
constexpr const char* PORT = "9702";
// The probe's own wait, and what a trace may add to it at most: its wait for answers (2 s) and
// the sending of its SYNs, with room for a loaded machine.
constexpr int PROBE_WAIT_S = 2;
constexpr auto TRACE_BOUND = std::chrono::seconds(PROBE_WAIT_S + 8);

// nftables rules in one namespace of the chain: a table "t" with one base chain at `hook`, then
// `rule`.
struct Rule {
  int where;  // the namespace: 0 the probe's, 1 to ROUTERS the routers, ROUTERS + 1 the node's
  const char* hook;
  const char* rule;
};

std::optional<std::string> add_rule(const RouterChain& chain, const Rule& rule) {
  const std::string& nft = chain.tool("nft");
  const std::string hook = rule.hook;
  if (auto failed = chain.step(rule.where, {nft, "add", "table", "inet", "t"})) return failed;
  if (auto failed = chain.step(rule.where,
                               {nft, "add", "chain", "inet", "t", hook,
                                "{ type filter hook " + hook + " priority 0; policy accept; }"})) {
    return failed;
  }
  Args args = {nft, "add", "rule", "inet", "t", hook};
  std::string word;
  for (const char* c = rule.rule;; ++c) {
    if (*c == ' ' || *c == '\0') {
      if (!word.empty()) args.push_back(word);
      word.clear();
      if (*c == '\0') break;
    } else {
      word += *c;
    }
  }
  return chain.step(rule.where, args);
}

// The chain set up with `rules`, or why it cannot be had (the test then skips).
std::optional<std::string> chain_with(RouterChain& chain, const std::vector<Rule>& rules) {
  if (auto problem = chain.set_up(ROUTERS)) return problem;
  for (const Rule& rule : rules) {
    if (auto failed = add_rule(chain, rule)) return failed;
  }
  return std::nullopt;
}

struct TimedRun {
  testing::ProcessResult result;
  std::chrono::steady_clock::duration took;
};

TimedRun probe_from_chain(const RouterChain& chain, const Args& args) {
  const auto started = std::chrono::steady_clock::now();
  testing::ProcessResult result = chain.run_in(0, args);
  return {std::move(result), std::chrono::steady_clock::now() - started};
}

Args probe_args(const std::string& dest, const std::string& address, Args more) {
  Args args = {CURVE_PROBE_BINARY,
               "--dest",
               dest,
               "--zmq_ip",
               address,
               "--zmq_port",
               PORT,
               "--timeout",
               std::to_string(PROBE_WAIT_S),
               "--tries-count",
               "1",
               "--trace",
               "--fail-fast"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

bool has_line(const std::string& out, const std::string& line) {
  for (const std::string& each : testing::lines_of(out)) {
    if (each == line) return true;
  }
  return false;
}

struct Break {
  const char* name;
  std::vector<Rule> rules;
  bool v6;
  bool unrouted;  // to an address past the last router, which has no route to it
  const char* reason;
  int last_hop;
  const char* last_answer;  // of the last answering hop
  bool reached;
  std::size_t hops;           // in the path
  const char* meaning_start;  // the text run's "Path: " line begins so ("": not looked at)
};

// Where the path breaks, case by case; each in a chain of its own.
TEST(PathTrace, NamesTheLastHopThatAnswersForEachKindOfBreak) {
  const node::LocalNode node = testing::started_node();  // only for a valid key
  const std::vector<Break> breaks = {
      {"the node drops",
       {{ROUTERS + 1, "input", "tcp dport 9702 drop"}},
       false,
       false,
       "tcp_timeout",
       3,
       "time_exceeded",
       false,
       30,
       "Path: the SYN gets as far as hop 3 (198.18.3.2) and nothing answers from further on: a "
       "firewall drops it there (as it forwards it), at a hop past it or on the node"},
      {"the node drops, over IPv6",
       {{ROUTERS + 1, "input", "tcp dport 9702 drop"}},
       true,
       false,
       "tcp_timeout",
       3,
       "time_exceeded",
       false,
       30,
       ""},
      {"a middle router drops what it forwards",
       {{2, "forward", "tcp dport 9702 drop"}},
       false,
       false,
       "tcp_timeout",
       2,
       "time_exceeded",
       false,
       30,
       ""},
      {"a router never answers with time-exceeded",
       {{ROUTERS + 1, "input", "tcp dport 9702 drop"},
        {2, "output", "icmp type time-exceeded drop"},
        {2, "output", "icmpv6 type time-exceeded drop"}},
       false,
       false,
       "tcp_timeout",
       3,
       "time_exceeded",
       false,
       30,
       "Path: the SYN gets as far as hop 3 (198.18.3.2) and nothing answers from further on: a "
       "firewall drops it there (as it forwards it), at a hop past it or on the node. Hop 2 is "
       "silent while hops past it answer: that router forwards the SYN but does not answer with "
       "time-exceeded (or limits how often it does); it is no firewall"},
      {"no route past the last router",
       {},
       false,
       true,
       "unreachable",
       3,
       "unreachable",
       false,
       3,
       // A Linux router also limits its no-route answers apart from its ICMP rate limit (a
       // burst of 5, then one a second): one run only, which the words' own test covers.
       ""},
      // The probe's SYNs come with the system's hop limit, the trace's with less: only the
      // probe's are dropped, and the node's own host resets the trace's.
      {"the node answers the trace",
       {{ROUTERS + 1, "input", "ip ttl > 40 drop"}},
       false,
       false,
       "tcp_timeout",
       4,
       "node",
       true,
       4,
       "Path: the SYN reaches the node at hop 4 (198.18.4.2), which answers it"},
  };
  for (const Break& each : breaks) {
    SCOPED_TRACE(each.name);
    RouterChain chain;
    if (auto problem = chain_with(chain, each.rules)) GTEST_SKIP() << *problem;
    if (each.unrouted) {
      // The probe's attempts (each libzmq reconnect) would otherwise spend the router's allowance
      // of unreachables (one a second after a burst) before the trace's SYN comes; --fail-fast
      // ends the probe at the first.
      ASSERT_EQ(
          chain.step(ROUTERS, {"/bin/sh", "-c", "echo 0 > /proc/sys/net/ipv4/icmp_ratelimit"}),
          std::nullopt);
    }
    const std::string address = each.unrouted ? "198.18.99.1" : chain.node_address(each.v6);
    const TimedRun run =
        probe_from_chain(chain, probe_args(node.dest(), address, {"--output", "json"}));
    ASSERT_EQ(run.result.exit_status, 1) << run.result.err;
    EXPECT_LT(run.took, TRACE_BOUND);
    const auto report = testing::parse_json_document(run.result.out);
    EXPECT_EQ(report.at("reason"), each.reason);
    const auto& path = report.at("path");
    EXPECT_EQ(path.at("reached"), each.reached) << path.dump();
    EXPECT_EQ(path.at("last_answering_hop"), each.last_hop) << path.dump();
    const std::string last_address =
        each.reached ? address : RouterChain::hop_address(each.last_hop, each.v6);
    EXPECT_EQ(path.at("last_answering_address"), last_address);
    ASSERT_EQ(path.at("hops").size(), each.hops) << path.dump();
    const auto& last = path.at("hops").at(static_cast<std::size_t>(each.last_hop - 1));
    EXPECT_EQ(last.at("ttl"), each.last_hop);
    EXPECT_EQ(last.at("answer"), each.last_answer);
    EXPECT_TRUE(last.at("rtt_ms").is_number());
    for (int k = 1; k < each.last_hop; ++k) {
      const auto& hop = path.at("hops").at(static_cast<std::size_t>(k - 1));
      if (hop.at("answer").is_null()) continue;  // the silent router's
      EXPECT_EQ(hop.at("address"), RouterChain::hop_address(k, each.v6));
      EXPECT_EQ(hop.at("icmp"), (nlohmann::ordered_json{{"type", each.v6 ? 3 : 11}, {"code", 0}}));
    }
    if (std::string(each.meaning_start).empty()) continue;
    const TimedRun text = probe_from_chain(chain, probe_args(node.dest(), address, {}));
    EXPECT_EQ(text.result.exit_status, 0) << text.result.err;
    EXPECT_NE(text.result.out.find(std::string("\n") + each.meaning_start), std::string::npos)
        << text.result.out;
    EXPECT_NE(text.result.out.find("\n 1  " + RouterChain::hop_address(1, each.v6) + "  "),
              std::string::npos)
        << text.result.out;
  }
}

// Targets behind the same last hop come out as one group, in JSON and in the text's line.
TEST(PathTrace, GroupsThePoolsTargetsByTheirLastAnsweringHop) {
  const node::LocalNode node = testing::started_node();
  RouterChain chain;
  if (auto problem = chain_with(chain, {{ROUTERS + 1, "input", "tcp dport 9702 drop"}})) {
    GTEST_SKIP() << *problem;
  }
  const testing::ScratchFolder folder;
  const std::string targets = folder.file(
      "targets", node.dest() + " " + chain.node_address() + " " + PORT + " n1\n" + node.dest() +
                     " " + chain.node_address(false, true) + " " + PORT + " n2\n");
  const Args common = {CURVE_PROBE_BINARY,           "--targets",     targets, "--timeout",
                       std::to_string(PROBE_WAIT_S), "--tries-count", "1",     "--trace"};
  Args json_args = common;
  json_args.insert(json_args.end(), {"--output", "json"});
  const TimedRun run = probe_from_chain(chain, json_args);
  ASSERT_EQ(run.result.exit_status, 1) << run.result.err;
  EXPECT_LT(run.took, TRACE_BOUND);
  const auto report = testing::parse_json_document(run.result.out);
  EXPECT_EQ(report.at("summary").at("paths"),
            nlohmann::ordered_json::parse(
                R"([{"last_answering_hop":3,"last_answering_address":"198.18.3.2",)"
                R"("targets":["n1","n2"]}])"));
  EXPECT_EQ(report.at("targets").at(0).at("path").at("last_answering_hop"), 3);

  const TimedRun text = probe_from_chain(chain, common);
  EXPECT_EQ(text.result.exit_status, 1) << text.result.err;
  EXPECT_TRUE(has_line(text.result.out, "2 targets stop after hop 3 (198.18.3.2): n1, n2"))
      << text.result.out;
}

// A node that takes the trace's SYN (the probe's own are dropped by their hop limit, which the
// trace's are below): the path reaches it, and every connection the trace made is reset at once,
// so that none stays on the node or in TIME_WAIT here.
TEST(PathTrace, ResetsEveryConnectionTheNodeTook) {
  RouterChain chain;
  if (auto problem = chain_with(chain, {{ROUTERS + 1, "input", "ip ttl > 40 drop"}})) {
    GTEST_SKIP() << *problem;
  }
  const std::optional<std::string> ss = testing::program_on_path("ss");
  if (!ss) GTEST_SKIP() << "no ss on PATH (package iproute2)";
  auto node = chain.start_in(
      ROUTERS + 1, {CURVE_PROBE_NODE_BINARY, "--address", chain.node_address(), "--port", PORT});
  const std::optional<std::string> dest = node->line_starting("dest=", std::chrono::seconds(30));
  ASSERT_TRUE(dest.has_value());
  ASSERT_TRUE(node->line_starting("port=", std::chrono::seconds(30)).has_value());
  const TimedRun run =
      probe_from_chain(chain, probe_args(*dest, chain.node_address(), {"--output", "json"}));
  ASSERT_EQ(run.result.exit_status, 1) << run.result.err;
  const auto report = testing::parse_json_document(run.result.out);
  EXPECT_EQ(report.at("reason"), "tcp_timeout");
  EXPECT_EQ(report.at("path").at("reached"), true);
  EXPECT_EQ(report.at("path").at("last_answering_hop"), ROUTERS + 1);
  EXPECT_EQ(report.at("path").at("hops").back().at("answer"), "node");
  const testing::ProcessResult left =
      chain.run_in(ROUTERS + 1, {*ss, "-Htn", "state", "connected"});
  ASSERT_EQ(left.exit_status, 0) << left.err;
  EXPECT_EQ(left.out, "") << "connections left on the node";
  // A reset, not a close: this side keeps no TIME_WAIT of it either.
  const testing::ProcessResult here = chain.run_in(0, {*ss, "-Htan", "state", "connected"});
  ASSERT_EQ(here.exit_status, 0) << here.err;
  EXPECT_EQ(here.out, "") << "connections left on the probe's side";
}

// A scrape with trace=true: the path's metrics and the debug page's path, the scrape's time-out
// bounding the probe and its trace together.
TEST(PathTrace, TheExporterTracesWithinTheScrapesTimeOut) {
  const node::LocalNode node = testing::started_node();
  const std::optional<std::string> curl = testing::program_on_path("curl");
  if (!curl) GTEST_SKIP() << "no curl on PATH, to ask the exporter in its namespace";
  RouterChain chain;
  if (auto problem = chain_with(chain, {{ROUTERS + 1, "input", "tcp dport 9702 drop"}})) {
    GTEST_SKIP() << *problem;
  }
  auto exporter =
      chain.start_in(0, {CURVE_PROBE_EXPORTER_BINARY, "--listen", "127.0.0.1:0", "--allow-ad-hoc"});
  const std::optional<std::string> listening = exporter->line_starting(
      "curve-probe-exporter: listening on http://127.0.0.1:", std::chrono::seconds(30));
  ASSERT_TRUE(listening.has_value());
  const std::string port = listening->substr(0, listening->find('/'));
  constexpr int SCRAPE_S = 6;
  auto scrape = [&](const std::string& more) {
    return probe_from_chain(
        chain, {*curl, "-s", "--max-time", "60", "-H",
                "X-Prometheus-Scrape-Timeout-Seconds: " + std::to_string(SCRAPE_S),
                "http://127.0.0.1:" + port + "/probe?target=" + chain.node_address() + ":" + PORT +
                    "&dest=" + node.dest() + "&trace=true" + more});
  };
  const TimedRun metrics = scrape("");
  ASSERT_EQ(metrics.result.exit_status, 0) << metrics.result.err;
  EXPECT_LT(metrics.took, std::chrono::seconds(SCRAPE_S + 4));
  const testing::MetricText text = testing::parse_metric_text(metrics.result.out);
  ASSERT_EQ(text.error, "") << metrics.result.out;
  ASSERT_NE(text.find("probe_curve_path_hops"), nullptr) << metrics.result.out;
  EXPECT_EQ(text.find("probe_curve_path_hops")->value(), 3);
  EXPECT_EQ(text.find("probe_curve_path_reached")->value(), 0);
  EXPECT_EQ(
      text.find("probe_curve_path_last_hop_info")->value({{"address", "198.18.3.2"}, {"ttl", "3"}}),
      1);

  const TimedRun debug = scrape("&debug=true");
  ASSERT_EQ(debug.result.exit_status, 0) << debug.result.err;
  EXPECT_NE(debug.result.out.find("\n 3  198.18.3.2  "), std::string::npos) << debug.result.out;
  EXPECT_NE(debug.result.out.find("\nPath: the SYN gets as far as hop 3 (198.18.3.2)"),
            std::string::npos)
      << debug.result.out;
}

// Where the probe made a TCP connection there is nothing to trace: "path" is null; without
// --trace the report has no "path" at all. On loopback, no namespace needed.
TEST(PathTrace, NoPathWhereTheConnectionWasMade) {
  const node::LocalNode node = testing::started_node();
  const Args answered = {
      CURVE_PROBE_BINARY,          "--dest",   node.dest(), "--zmq_ip", "127.0.0.1", "--zmq_port",
      std::to_string(node.port()), "--output", "json"};
  for (const bool traced : {true, false}) {
    SCOPED_TRACE(traced ? "--trace" : "no --trace");
    Args args = answered;
    if (traced) args.push_back("--trace");
    const testing::ProcessResult run =
        testing::run_process(CURVE_PROBE_BINARY, Args(args.begin() + 1, args.end()));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const auto report = testing::parse_json_document(run.out);
    EXPECT_EQ(report.contains("path"), traced);
    if (traced) {
      EXPECT_TRUE(report.at("path").is_null());
    }
  }
}

}  // namespace
}  // namespace curve_probe::e2e
