// Every diagnosis the probe can reach on loopback, in each output format: the JSON object read as
// data and checked member by member, the plugin line, the explained text against the plain run's
// lines, and the exit status of each.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json_document.hpp"
#include "probe_command.hpp"
#include "targets.hpp"

namespace curve_probe::e2e {
namespace {

using testing::lines_of;
using testing::parse_json_document;
using testing::ProcessResult;
using Lines = std::vector<std::string>;
using Json = nlohmann::ordered_json;

// The last step the connection reached.
enum class Reached { Nothing, Tcp, Handshake, Reply };

struct Case {
  Peer peer;
  std::string_view reason;
  Reached reached;
  std::string_view telling_event;  // an event the run must show; "" where it shows none
  bool bad_input = false;          // the run stops before it connects
  // Seconds of the one wait; ample on loopback for every event that is coming.
  const char* timeout = "1";
  // The event that may stand in for it where the peer's timing decides which one libzmq reports.
  std::string_view or_event = "";
};

constexpr Case CASES[] = {
    {Peer::AnsweringNode, "ok", Reached::Reply, "HANDSHAKE_SUCCEEDED"},
    {Peer::SilentNode, "no_reply", Reached::Handshake, "HANDSHAKE_SUCCEEDED"},
    {Peer::InvalidUtf8Node, "bad_reply", Reached::Handshake, "HANDSHAKE_SUCCEEDED"},
    {Peer::HugeFrameGreeter, "bad_reply", Reached::Tcp, "DISCONNECTED"},
    {Peer::OtherNodesKey, "handshake_rejected", Reached::Tcp, "HANDSHAKE_FAILED_NO_DETAIL"},
    {Peer::RefusingNode, "auth_rejected", Reached::Tcp, "HANDSHAKE_FAILED_AUTH"},
    // Such a peer often hangs up before libzmq has read its greeting, which looks like a wrong
    // key; the mismatch shows only on a later attempt, so this case waits long enough for many.
    // On a loaded machine every attempt may meet the hang-up (EPIPE) first: the verdict then
    // comes from the greeting the wire check read, which the JSON run's checks below hold to.
    {Peer::NodeWithoutCurve, "not_curve", Reached::Tcp, "HANDSHAKE_FAILED_PROTOCOL", false, "5",
     "HANDSHAKE_FAILED_NO_DETAIL"},
    {Peer::GarbagePeer, "not_zeromq", Reached::Tcp, "DISCONNECTED"},
    {Peer::SilentTcpPeer, "no_handshake", Reached::Tcp, "CONNECTED"},
    {Peer::ClosedPort, "refused", Reached::Nothing, "CLOSED"},
    {Peer::DroppingPeer, "tcp_timeout", Reached::Nothing, "CONNECT_DELAYED"},
    {Peer::UnresolvableName, "unresolved", Reached::Nothing, "CONNECT_RETRIED"},
    {Peer::MalformedKey, "invalid_key", Reached::Nothing, "", true},
    {Peer::BadPort, "invalid_address", Reached::Nothing, "", true},
};

const std::set<std::string, std::less<>> EVENT_NAMES = {
    "CONNECTED",
    "CONNECT_DELAYED",
    "CONNECT_RETRIED",
    "CLOSED",
    "DISCONNECTED",
    "HANDSHAKE_FAILED_NO_DETAIL",
    "HANDSHAKE_SUCCEEDED",
    "HANDSHAKE_FAILED_PROTOCOL",
    "HANDSHAKE_FAILED_AUTH",
};

bool possible(const Case& c) { return c.reason == "ok"; }

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The member names of an object, in the order written.
Lines keys_of(const Json& object) {
  if (!object.is_object()) return {};
  Lines keys;
  for (const auto& member : object.items()) keys.push_back(member.key());
  return keys;
}

// The t_ms of the first event named `name`, or null.
Json first_event_time(const Json& events, std::string_view name) {
  for (const Json& event : events) {
    if (event.at("event").get<std::string>() == name) return event.at("t_ms");
  }
  return nullptr;
}

void expect_events(const Json& events, const Case& c) {
  ASSERT_TRUE(events.is_array());
  double previous = 0;
  std::set<std::string> seen;
  for (const Json& event : events) {
    ASSERT_EQ(keys_of(event), (Lines{"t_ms", "event", "value"}));
    const auto t_ms = event.at("t_ms").get<double>();
    EXPECT_GE(t_ms, previous) << "events out of order";
    previous = t_ms;
    const auto name = event.at("event").get<std::string>();
    EXPECT_EQ(EVENT_NAMES.count(name), 1u) << name;
    EXPECT_TRUE(event.at("value").is_number_integer()) << event.at("value");
    seen.insert(name);
  }
  if (c.telling_event.empty()) {
    EXPECT_TRUE(events.empty());
  } else {
    const bool told = seen.count(std::string(c.telling_event)) == 1 ||
                      (!c.or_event.empty() && seen.count(std::string(c.or_event)) == 1);
    EXPECT_TRUE(told) << c.telling_event;
  }
  // A name that does not resolve never gets as far as a connect.
  if (c.reason == "unresolved") {
    EXPECT_EQ(seen.count("CONNECT_DELAYED"), 0u);
  }
}

void expect_timings(const Json& timings, const Json& events, const Case& c) {
  ASSERT_EQ(keys_of(timings), (Lines{"tcp_connect", "handshake", "reply"}));
  const Reached steps[] = {Reached::Tcp, Reached::Handshake, Reached::Reply};
  const char* names[] = {"tcp_connect", "handshake", "reply"};
  double previous = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    const Json& step = timings.at(names[i]);
    if (c.reached < steps[i]) {
      EXPECT_TRUE(step.is_null()) << step;
      continue;
    }
    ASSERT_TRUE(step.is_number()) << step;
    EXPECT_GE(step.get<double>(), previous);
    previous = step.get<double>();
  }
  // Both null, or the same number: a step's time is that of the event that completed it.
  EXPECT_EQ(timings.at("tcp_connect"), first_event_time(events, "CONNECTED"));
  EXPECT_EQ(timings.at("handshake"), first_event_time(events, "HANDSHAKE_SUCCEEDED"));
}

// Checks the JSON run and returns its detail.
std::string check_json(const ProcessResult& run, const Target& target, const Case& c) {
  SCOPED_TRACE("json");
  EXPECT_EQ(run.exit_status, c.bad_input ? 101 : possible(c) ? 0 : 1);
  EXPECT_EQ(run.err.empty(), !c.bad_input) << run.err;
  EXPECT_EQ(lines_of(run.out).size(), 1u) << run.out;
  EXPECT_TRUE(!run.out.empty() && run.out.back() == '\n');
  Json report;
  try {
    report = parse_json_document(run.out);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not one JSON document (" << e.what() << "): " << run.out;
    return {};
  }
  EXPECT_EQ(keys_of(report), (Lines{"endpoint", "possible", "reason", "detail", "server_key",
                                    "tries", "timings_ms", "events", "greeting", "ledger"}));
  try {
    EXPECT_EQ(report.at("endpoint").get<std::string>(), target.endpoint());
    EXPECT_EQ(report.at("possible").get<bool>(), possible(c));
    EXPECT_EQ(report.at("reason").get<std::string>(), c.reason);
    EXPECT_FALSE(report.at("detail").get<std::string>().empty());
    if (target.server_key) {
      EXPECT_EQ(report.at("server_key").get<std::string>(), *target.server_key);
    } else {
      EXPECT_TRUE(report.at("server_key").is_null()) << report.at("server_key");
    }
    EXPECT_TRUE(report.at("tries").is_number_integer()) << report.at("tries");
    EXPECT_EQ(report.at("tries"), c.bad_input ? 0 : 1);
    expect_events(report.at("events"), c);
    if (c.reason == "not_curve") {
      EXPECT_EQ(report.at("greeting").at("mechanism").get<std::string>(), "NULL");
    }
    expect_timings(report.at("timings_ms"), report.at("events"), c);
    return report.at("detail").get<std::string>();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "member missing or of the wrong type (" << e.what() << "): " << run.out;
    return {};
  }
}

// Checks one performance item, "label=0.012345s;;;0;" or "label=U;;;0;" when the step was not
// reached (no thresholds given).
void expect_perf_item(std::string_view item, std::string_view label, bool reached) {
  SCOPED_TRACE(std::string(item));
  ASSERT_TRUE(starts_with(item, std::string(label) + "="));
  constexpr std::string_view LIMITS = ";;;0;";
  ASSERT_GT(item.size(), LIMITS.size());
  EXPECT_EQ(item.substr(item.size() - LIMITS.size()), LIMITS);
  const std::string_view value =
      item.substr(label.size() + 1, item.size() - label.size() - 1 - LIMITS.size());
  if (!reached) {
    EXPECT_EQ(value, "U");
    return;
  }
  ASSERT_GT(value.size(), 1u);
  EXPECT_EQ(value.back(), 's');
  const std::string_view number = value.substr(0, value.size() - 1);
  EXPECT_TRUE(std::all_of(number.begin(), number.end(),
                          [](char ch) { return ch == '.' || (ch >= '0' && ch <= '9'); }));
}

// Checks the plugin run and returns its detail.
std::string check_nagios(const ProcessResult& run, const Target& target, const Case& c) {
  SCOPED_TRACE("nagios");
  EXPECT_EQ(run.exit_status, possible(c) ? 0 : c.bad_input ? 3 : 2);
  EXPECT_EQ(run.err.empty(), !c.bad_input) << run.err;
  const Lines lines = lines_of(run.out);
  if (lines.size() != 1) {
    ADD_FAILURE() << "not one line: " << run.out;
    return {};
  }
  const std::string& line = lines[0];
  // The state, the endpoint (known once the command line was read) and the reason.
  const std::string endpoint =
      c.bad_input && target.endpoint().empty() ? "" : target.endpoint() + ": ";
  const std::string prefix = possible(c) ? "CURVE OK - " + endpoint
                             : c.bad_input
                                 ? "CURVE UNKNOWN - " + endpoint + std::string(c.reason) + ": "
                                 : "CURVE CRITICAL - " + endpoint + std::string(c.reason) + ": ";
  const auto bar = line.rfind(" | ");
  if (!starts_with(line, prefix) || bar == std::string::npos || bar < prefix.size()) {
    ADD_FAILURE() << line;
    return {};
  }
  const std::string perf = line.substr(bar + 3);
  const Lines items = [&perf] {
    Lines split;
    std::size_t start = 0;
    for (std::size_t space; (space = perf.find(' ', start)) != std::string::npos;) {
      split.push_back(perf.substr(start, space - start));
      start = space + 1;
    }
    split.push_back(perf.substr(start));
    return split;
  }();
  EXPECT_EQ(items.size(), 3u) << perf;
  if (items.size() == 3) {
    expect_perf_item(items[0], "tcp_connect", c.reached >= Reached::Tcp);
    expect_perf_item(items[1], "handshake", c.reached >= Reached::Handshake);
    expect_perf_item(items[2], "reply", c.reached >= Reached::Reply);
  }
  return line.substr(prefix.size(), bar - prefix.size());
}

// Checks the explained run against the plain one and returns its detail.
std::string check_explain(const ProcessResult& run, const ProcessResult& plain,
                          const Target& target, const Case& c) {
  SCOPED_TRACE("text --explain");
  EXPECT_EQ(run.exit_status, c.bad_input ? 101 : 0);
  EXPECT_EQ(plain.exit_status, run.exit_status);
  EXPECT_EQ(run.err.empty(), !c.bad_input) << run.err;
  Lines lines = lines_of(run.out);
  if (lines.empty() || !starts_with(lines.back(), "Diagnosis: ")) {
    ADD_FAILURE() << "no diagnosis at the end: " << run.out;
    return {};
  }
  const std::string diagnosis = lines.back();
  lines.pop_back();
  if (target.server_key) {
    EXPECT_TRUE(!lines.empty() && lines.front() == "CURVE server key derived from --dest (Z85): " +
                                                       *target.server_key)
        << run.out;
    if (!lines.empty()) lines.erase(lines.begin());
  }
  // What is left is the plain run's lines with the event lines in between, each after the first
  // waiting line (events are read while waiting).
  Lines rest;
  Lines event_lines;
  for (const std::string& line : lines) {
    if (starts_with(line, "  at ")) {
      EXPECT_TRUE(std::any_of(rest.begin(), rest.end(), [](const std::string& l) {
        return starts_with(l, "Waiting for ");
      })) << line;
      event_lines.push_back(line);
    } else {
      rest.push_back(line);
    }
  }
  EXPECT_EQ(rest, lines_of(plain.out));
  const auto shows = [&event_lines](std::string_view words) {
    return std::any_of(event_lines.begin(), event_lines.end(), [words](const std::string& line) {
      return line.find(words) != std::string::npos;
    });
  };
  EXPECT_EQ(shows("ms: TCP connection established"), c.reached >= Reached::Tcp);
  EXPECT_EQ(shows("ms: CURVE handshake succeeded"), c.reached >= Reached::Handshake);
  EXPECT_EQ(shows("ms: reply received"), c.reached >= Reached::Reply);
  const std::string prefix = "Diagnosis: " + std::string(c.reason) + ": ";
  EXPECT_TRUE(starts_with(diagnosis, prefix)) << diagnosis;
  return starts_with(diagnosis, prefix) ? diagnosis.substr(prefix.size()) : std::string();
}

TEST(Diagnosis, EachReasonInEveryFormat) {
  struct Staged {
    const Case* c;
    Target target;
  };
  std::vector<Staged> staged;
  std::vector<std::string> not_staged;
  for (const Case& c : CASES) {
    if (auto target = make_target(c.peer)) {
      staged.push_back({&c, std::move(target).value()});
    } else {
      not_staged.push_back(std::string(c.reason) + " (" + target.error() + ")");
    }
  }
  // Four runs per case, all at once: plain, --explain, json, nagios.
  std::vector<ProbeCommand> runs;
  for (const Staged& s : staged) {
    const Lines waits = {"--timeout", s.c->timeout, "--tries-count", "1"};
    runs.push_back(s.target.run(waits));
    runs.push_back(s.target.run(waits + Lines{"--explain"}));
    runs.push_back(s.target.run(waits + Lines{"--output", "json"}));
    runs.push_back(s.target.run(waits + Lines{"--output", "nagios"}));
  }
  const std::vector<ProcessResult> results = run_probes_together(runs);
  for (std::size_t i = 0; i < staged.size(); ++i) {
    const Case& c = *staged[i].c;
    SCOPED_TRACE(std::string(c.reason));
    const ProcessResult& plain = results[4 * i];
    const std::string explained = check_explain(results[4 * i + 1], plain, staged[i].target, c);
    const std::string json = check_json(results[4 * i + 2], staged[i].target, c);
    const std::string nagios = check_nagios(results[4 * i + 3], staged[i].target, c);
    // One sentence per reason, whatever the format.
    EXPECT_EQ(json, explained);
    EXPECT_EQ(json, nagios);
    for (std::size_t run = 0; run < 4; ++run) EXPECT_FALSE(results[4 * i + run].timed_out);
  }
  if (!not_staged.empty()) {
    std::string names;
    for (const auto& name : not_staged) names += " " + name;
    GTEST_SKIP() << "not stageable on this machine:" << names;
  }
}

}  // namespace
}  // namespace curve_probe::e2e
