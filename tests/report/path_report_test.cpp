// The words of a traced path over hand-made paths: the hop lines, the sentence of what the path
// means, and the pool's groups.
#include "report/path_report.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "isolation.hpp"
#include "keys/server_key.hpp"
#include "pool/pool_results.hpp"
#include "probe/path/traced_path.hpp"
#include "report/pool_report_text.hpp"

namespace curve_probe {
namespace {

// Must decode to a usable key: the pool case below calls value() on what is derived from it.
constexpr std::string_view DEST = "AKnL4NNf3DGWZJS6cPknBuEGnVsV4A4m5tgebLHaRSZ9";

// A hop as written in a case: its address ("" silent) and its answer.
struct H {
  const char* address;
  HopAnswer answer = HopAnswer::TimeExceeded;
  // The ICMP code, which path_of reads for an Unreachable hop alone; a time-exceeded hop gets code
  // 0 whatever stands here.
  int code = 0;
};

// Numbers the hops from 1 by their place in the list, so a silent hop must be written as "" to
// keep the later TTLs right. With tried left at 0, hops_tried is the length of the list.
TracedPath path_of(const std::vector<H>& hops, int tried = 0, bool cut = false,
                   const char* destination = "198.18.4.2") {
  TracedPath path;
  path.destination = destination;
  path.port = 9702;
  // A colon is enough to tell an IPv6 destination. The two families number their ICMP types
  // differently: time exceeded is 11 in ICMP but 3 in ICMPv6, and unreachable is 3 in ICMP but 1
  // in ICMPv6, so a type of 3 has no meaning without the family.
  const bool v6 = path.destination.find(':') != std::string::npos;
  for (const H& hop : hops) {
    TraceHop traced;
    traced.ttl = static_cast<int>(path.hops.size()) + 1;
    // A silent hop is pushed with just its TTL; its address, round trip, answer and ICMP kind stay
    // as TraceHop starts them, which the JSON case expects to see as null.
    if (*hop.address != '\0') {
      traced.address = hop.address;
      traced.rtt_us = 1234;
      traced.answer = hop.answer;
      if (hop.answer == HopAnswer::TimeExceeded) traced.icmp = IcmpKind{v6 ? 3 : 11, 0};
      if (hop.answer == HopAnswer::Unreachable) traced.icmp = IcmpKind{v6 ? 1 : 3, hop.code};
    }
    path.hops.push_back(traced);
  }
  path.hops_tried = tried > 0 ? tried : static_cast<int>(path.hops.size());
  // The node is known by its address, not by the kind of answer, so a host that turns the SYN away
  // with Unreachable from the destination's own address also sets reached.
  path.reached = std::any_of(path.hops.begin(), path.hops.end(), [&path](const TraceHop& hop) {
    return hop.address == path.destination;
  });
  path.cut_short = cut;
  return path;
}

TEST(PathReport, SaysWhatEachPathMeans) {
  constexpr auto UNREACHABLE = HopAnswer::Unreachable;
  struct Case {
    const char* name;
    TracedPath path;
    std::string meaning;
  };
  // The last hop that answers decides the sentence, and silent hops before it are explained as
  // routers that forward without answering. For Unreachable the code picks the reason in brackets:
  // 0 is no route, 13 a firewall's rejection, and 3 from the node's own address a port nothing
  // takes. Being cut short adds a remark where hops were traced and is the whole sentence where
  // none were.
  const Case cases[] = {
      {"silent past a hop", path_of({{"198.18.1.2"}, {"198.18.2.2"}, {"198.18.3.2"}, {""}, {""}}),
       "the SYN gets as far as hop 3 (198.18.3.2) and nothing answers from further on: a firewall "
       "drops it there (as it forwards it), at a hop past it or on the node"},
      {"a router that does not answer", path_of({{"198.18.1.2"}, {""}, {"198.18.3.2"}, {""}}),
       "the SYN gets as far as hop 3 (198.18.3.2) and nothing answers from further on: a firewall "
       "drops it there (as it forwards it), at a hop past it or on the node. Hop 2 is silent "
       "while hops past it answer: that router forwards the SYN but does not answer with "
       "time-exceeded (or limits how often it does); it is no firewall"},
      {"two routers that do not answer", path_of({{""}, {""}, {"198.18.3.2"}, {""}}),
       "the SYN gets as far as hop 3 (198.18.3.2) and nothing answers from further on: a firewall "
       "drops it there (as it forwards it), at a hop past it or on the node. Hops 1 and 2 are "
       "silent while hops past them answer: those routers forward the SYN but do not answer with "
       "time-exceeded (or limit how often they do); they are no firewall"},
      {"the node answers", path_of({{"198.18.1.2"}, {"198.18.4.2", HopAnswer::Node}}),
       "the SYN reaches the node at hop 2 (198.18.4.2), which answers it: the path is open now, "
       "so what kept the probe out lets some connections through or has changed since"},
      {"no route at a router", path_of({{"198.18.1.2"}, {"198.18.2.2", UNREACHABLE, 0}}),
       "hop 2 (198.18.2.2) answers that the node cannot be reached (no route to the node's "
       "network): the path ends there"},
      {"a router's firewall rejects", path_of({{"198.18.1.2"}, {"198.18.2.2", UNREACHABLE, 13}}),
       "hop 2 (198.18.2.2) answers that the node cannot be reached (a firewall there rejects "
       "it): the path ends there"},
      {"the node's host rejects", path_of({{"198.18.1.2"}, {"198.18.4.2", UNREACHABLE, 3}}),
       "the node's own host at hop 2 (198.18.4.2) turns the SYN away (nothing takes the port "
       "there): a firewall on the node rejects it"},
      {"an IPv6 router without a route",
       path_of({{"2001:db8:1::2", UNREACHABLE, 0}}, 0, false, "2001:db8:4::2"),
       "hop 1 (2001:db8:1::2) answers that the node cannot be reached (no route to the node's "
       "network): the path ends there"},
      {"nothing answers", path_of({{""}, {""}}),
       "no hop answers, not even the first: the SYNs are dropped on this machine's own network, "
       "or no router on the way answers with time-exceeded"},
      {"cut short", path_of({{"198.18.1.2"}, {""}}, 0, true),
       "the SYN gets as far as hop 1 (198.18.1.2) and nothing answers from further on: a firewall "
       "drops it there (as it forwards it), at a hop past it or on the node (the trace was cut "
       "short before its wait had ended)"},
      {"cut short before a SYN", path_of({}, 0, true),
       "the trace was cut short before it sent a SYN"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    EXPECT_EQ(path_meaning(each.path), each.meaning);
  }
  // With no hops and no failure text there would be nothing to tell; the failure alone gives the
  // sentence, including the system's own words.
  TracedPath failed = path_of({});
  failed.failure = "connect: Network is unreachable";
  EXPECT_EQ(path_meaning(failed),
            "the trace could not send its SYNs: connect: Network is unreachable");
}

// A trace whose look-up failed names the host; words only, but in a network namespace of its own
// all the same, so that nothing it names could be looked up beyond the machine.
TEST(PathReport, SaysWhatAFailedLookUpMeans) {
  // Without the rights to make a namespace the case is skipped, not failed.
  if (const auto problem = testing::enter_network_namespace(false)) GTEST_SKIP() << *problem;
  TracedPath unresolved = path_of({});
  // The .invalid top-level domain is reserved and never resolves. With no failure text the
  // sentence falls back to "no address"; once a text is set, it takes that place.
  unresolved.destination = "node.invalid";
  unresolved.lookup_failed = true;
  EXPECT_EQ(path_meaning(unresolved),
            "the trace could not send its SYNs: looking node.invalid up: no address");
  unresolved.failure = "Name or service not known";
  EXPECT_EQ(path_meaning(unresolved),
            "the trace could not send its SYNs: looking node.invalid up: "
            "Name or service not known");
}

TEST(PathReport, ShowsTheHopsAsATraceDoesWithTheSilentRestInOneLine) {
  // Hop 3 is the last to answer. The first silent hop after it, 4, still gets its own line, and
  // the remaining silent hops 5 and 6 are folded into one. The expected last line calls
  // path_meaning itself, so the sentence's wording is pinned in the test above and not twice.
  const TracedPath path = path_of({{"198.18.1.2"}, {""}, {"198.18.3.2"}, {""}, {""}, {""}}, 6);
  const std::vector<std::string> lines = path_lines(path);
  const std::vector<std::string> expected = {
      "Path to 198.18.4.2 port 9702, 6 hops tried:",
      " 1  198.18.1.2  1.234 ms",
      " 2  *",
      " 3  198.18.3.2  1.234 ms",
      " 4  *",
      "    (hops 5 to 6: no answer either)",
      "Path: " + path_meaning(path),
  };
  EXPECT_EQ(lines, expected);
  // As in traceroute, !X marks code 13, a rejection by administrative rule; an answer of the node
  // is marked in words.
  const TracedPath ends = path_of({{"198.18.1.2", HopAnswer::Unreachable, 13}});
  EXPECT_EQ(hop_line(ends, ends.hops[0]), " 1  198.18.1.2  1.234 ms !X");
  const TracedPath node = path_of({{"198.18.4.2", HopAnswer::Node}});
  EXPECT_EQ(hop_line(node, node.hops[0]), " 1  198.18.4.2  1.234 ms  (the node)");
}

TEST(PathReport, WritesThePathAsJson) {
  EXPECT_EQ(path_json(std::nullopt), nullptr);
  // The dump is compared as text, so the order of the keys is pinned as well as their values. The
  // silent second hop is written out with nulls, and the last answering hop stays 1; 1234
  // microseconds become 1.234 ms.
  const nlohmann::ordered_json json = path_json(path_of({{"198.18.1.2"}, {""}}));
  EXPECT_EQ(json.dump(),
            R"({"reached":false,"last_answering_hop":1,"last_answering_address":"198.18.1.2",)"
            R"("hops":[{"ttl":1,"address":"198.18.1.2","rtt_ms":1.234,"answer":"time_exceeded",)"
            R"("icmp":{"type":11,"code":0}},{"ttl":2,"address":null,"rtt_ms":null,"answer":null,)"
            R"("icmp":null}]})");
}

// Three failing targets of which two stop at the same hop, and a first hop that answered for
// some of them only.
TEST(PathReport, GroupsThePoolsPathsAndNamesARateLimit) {
  std::vector<PoolTarget> targets;
  for (const char* name : {"n1", "n2", "n3", "n4"}) {
    targets.push_back(PoolTarget{name, std::string(DEST), "198.18.9.2", "9702", 1,
                                 try_derive_curve_server_key(DEST).value()});
  }
  PoolResults results(targets, false);
  // The index ties each path to its target: 0 is n1 and 3 is n4.
  auto record = [&results](std::size_t index, TracedPath path) {
    ProbeOutcome outcome;
    outcome.reason = Reason::TcpTimeout;
    outcome.path = std::move(path);
    results.record(index, outcome);
  };
  record(0, path_of({{"198.18.1.2"}, {"198.18.2.2"}, {"198.18.3.2"}, {""}}));
  record(1, path_of({{"198.18.1.2"}, {"198.18.2.2"}, {"198.18.3.2"}, {""}}));
  record(2, path_of({{""}, {""}}));
  record(3, path_of({{"198.18.1.2"}, {""}, {""}}));
  const std::string limit = ": it limits its ICMP answers (a rate limit, not a firewall)";
  // The larger group comes first, and the target without an answering hop last. A target is named
  // for a rate limit at the hop right after its last answering one: n4 at hop 2, n3 at hop 1. That
  // n3 is silent at hop 2 and n4 at hop 3 as well gets no line of its own.
  const std::vector<std::string> expected = {
      "2 targets stop after hop 3 (198.18.3.2): n1, n2",
      "1 target stops after hop 1 (198.18.1.2): n4",
      "1 target has no hop that answers: n3",
      "hop 1 (198.18.1.2) answers for other targets but not for n3" + limit,
      "hop 2 (198.18.2.2) answers for other targets but not for n4" + limit,
  };
  EXPECT_EQ(pool_path_lines(results.all()), expected);
  EXPECT_EQ(
      pool_paths_json(results.all()).dump(),
      R"([{"last_answering_hop":3,"last_answering_address":"198.18.3.2","targets":["n1","n2"]},)"
      R"({"last_answering_hop":1,"last_answering_address":"198.18.1.2","targets":["n4"]},)"
      R"({"last_answering_hop":null,"last_answering_address":null,"targets":["n3"]}])");
}

}  // namespace
}  // namespace curve_probe
