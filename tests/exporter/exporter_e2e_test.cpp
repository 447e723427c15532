// The built curve-probe-exporter over HTTP on loopback, against local nodes and peers: each
// reason loopback can produce, read as Prometheus text; the refusals of bad input; the scrape's
// time-out header; the debug text; the exporter's own metrics; the status page; the
// service-discovery list; SIGHUP and the clean stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "exporter_process.hpp"
#include "flooding_node.hpp"
#include "json_document.hpp"
#include "node/local_node.hpp"
#include "node/node_ledger.hpp"
#include "prometheus_text.hpp"
#include "raw_client.hpp"
#include "run_process.hpp"
#include "started_node.hpp"
#include "targets.hpp"
#include "wait_until.hpp"

namespace curve_probe::exporter {
namespace {

using namespace std::chrono_literals;
using e2e::make_target;
using e2e::Peer;
using testing::MetricText;
using testing::open_descriptors;
using testing::parse_metric_text;
using testing::probe_reason;

constexpr std::string_view PROMETHEUS_TYPE = "text/plain; version=0.0.4; charset=utf-8";
constexpr std::string_view PLAIN_TYPE = "text/plain; charset=utf-8";
constexpr std::string_view PROBE_FAMILIES[] = {
    "probe_success",           "probe_duration_seconds", "probe_curve_duration_seconds",
    "probe_curve_reason_info", "probe_curve_tries",      "probe_ip_protocol",
};

std::string line_of(const e2e::Target& target, const std::string& name) {
  return target.dest + " " + target.ip + " " + target.port + " " + name + "\n";
}

// The answer of a /probe as metrics: every family present with HELP and TYPE, and nothing
// that is not the probe's.
MetricText probe_metrics(const HttpAnswer& answer) {
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.content_type, PROMETHEUS_TYPE);
  MetricText text = parse_metric_text(answer.body);
  EXPECT_EQ(text.error, "") << answer.body;
  std::vector<std::string> names;
  for (const auto& family : text.families) {
    names.push_back(family.name);
    EXPECT_EQ(family.type, "gauge") << family.name;
    EXPECT_FALSE(family.help.empty()) << family.name;
  }
  EXPECT_EQ(names, std::vector<std::string>(std::begin(PROBE_FAMILIES), std::end(PROBE_FAMILIES)));
  return text;
}

double phase(const MetricText& text, const std::string& name) {
  return text.find("probe_curve_duration_seconds")->value({{"phase", name}}).value_or(-1);
}

// How far the connection got.
enum class Reached { Nothing, Tcp, Handshake, Reply };

struct ReasonCase {
  Peer peer;
  std::string_view reason;
  Reached reached;
  const char* timeout;  // seconds; ample on loopback for every event that is coming
};

constexpr ReasonCase REASONS[] = {
    {Peer::AnsweringNode, "ok", Reached::Reply, "1"},
    {Peer::SilentNode, "no_reply", Reached::Handshake, "1"},
    // These end on the frame, so a longer wait costs nothing where the machine is quick; the
    // node encrypts its 64 MiB answer before the frame's size reaches us, which under a
    // sanitizer on a loaded machine takes over a second.
    {Peer::InvalidUtf8Node, "bad_reply", Reached::Handshake, "5"},
    // A scrape takes an answer of 1 MiB at most; the node's is 64 MiB.
    {Peer::HugeReplyNode, "bad_reply", Reached::Handshake, "5"},
    {Peer::HugeFrameGreeter, "bad_reply", Reached::Tcp, "1"},
    {Peer::OtherNodesKey, "handshake_rejected", Reached::Tcp, "1"},
    {Peer::RefusingNode, "auth_rejected", Reached::Tcp, "1"},
    // Such a peer often hangs up before libzmq has read its greeting, which looks like a wrong
    // key; the mismatch shows only on a later attempt.
    {Peer::NodeWithoutCurve, "not_curve", Reached::Tcp, "5"},
    {Peer::PlainRouter, "not_curve", Reached::Tcp, "5"},
    {Peer::GarbagePeer, "not_zeromq", Reached::Tcp, "1"},
    {Peer::SilentTcpPeer, "no_handshake", Reached::Tcp, "1"},
    {Peer::ClosedPort, "refused", Reached::Nothing, "1"},
    {Peer::DroppingPeer, "tcp_timeout", Reached::Nothing, "1"},
    // A name that does not resolve is left to curve-probe's own tests, which run it in a network
    // namespace of its own: the exporter serves HTTP to this namespace.
};

TEST(ExporterE2e, EachReasonLoopbackCanProduceAsMetrics) {
  std::vector<e2e::Target> staged;
  std::vector<const ReasonCase*> cases;
  std::string pool = "# every peer loopback can stage\n";
  for (const ReasonCase& c : REASONS) {
    auto target = make_target(c.peer);
    if (!target) continue;  // the kernel answers what this peer would drop
    pool += line_of(target.value(), std::to_string(cases.size()));
    staged.push_back(target.value());
    cases.push_back(&c);
  }
  const TempFile file(pool);
  ExporterProcess exporter({"--targets", file.path()});

  // All at once: the waits overlap.
  std::vector<std::future<HttpAnswer>> answers;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    answers.push_back(std::async(std::launch::async, [&exporter, i, c = cases[i]] {
      return exporter.get("/probe?target=" + std::to_string(i) + "&timeout=" + c->timeout);
    }));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const ReasonCase& c = *cases[i];
    SCOPED_TRACE(std::string(c.reason));
    const MetricText text = probe_metrics(answers[i].get());
    if (!text.error.empty()) continue;
    EXPECT_EQ(probe_reason(text), c.reason);
    EXPECT_EQ(text.find("probe_success")->value(), c.reason == "ok" ? 1 : 0);
    EXPECT_EQ(text.find("probe_curve_tries")->value(), 1);
    EXPECT_EQ(text.find("probe_ip_protocol")->value(), 4);
    const double tcp = phase(text, "tcp_connect");
    const double handshake = phase(text, "handshake");
    const double reply = phase(text, "reply");
    EXPECT_EQ(tcp > 0, c.reached >= Reached::Tcp) << tcp;
    EXPECT_EQ(handshake > 0, c.reached >= Reached::Handshake) << handshake;
    EXPECT_EQ(reply > 0, c.reached >= Reached::Reply) << reply;
    const double duration = *text.find("probe_duration_seconds")->value();
    EXPECT_GT(duration, 0);
    EXPECT_LE(tcp + handshake + reply, duration);
  }
}

TEST(ExporterE2e, AdHocTargetsOnIpv4AndIpv6) {
  const node::LocalNode node = testing::started_node();
  ExporterProcess exporter({"--allow-ad-hoc"});
  const std::string query = "&dest=" + node.dest();
  const MetricText v4 =
      probe_metrics(exporter.get("/probe?target=127.0.0.1:" + std::to_string(node.port()) + query));
  EXPECT_EQ(probe_reason(v4), "ok");
  EXPECT_EQ(v4.find("probe_ip_protocol")->value(), 4);

  node::NodeConfig config;
  config.address = "::1";
  config.ipv6 = true;
  auto v6_node = node::LocalNode::start(config);
  if (!v6_node) GTEST_SKIP() << "::1 cannot be bound on this machine: " << v6_node.error().text();
  const MetricText v6 = probe_metrics(
      exporter.get("/probe?target=%5B::1%5D:" + std::to_string(v6_node.value().port()) +
                   "&dest=" + v6_node.value().dest()));
  EXPECT_EQ(probe_reason(v6), "ok");
  EXPECT_EQ(v6.find("probe_ip_protocol")->value(), 6);
}

struct BadInput {
  bool allow_ad_hoc;
  std::string path;
  httplib::Headers headers;
  int status;
  std::string body;
};

TEST(ExporterE2e, ScrapesOfANodeThatFloodsItsAnswerLeaveTheMemoryAsItWas) {
  constexpr std::uint64_t MIB = std::uint64_t{1} << 20U;
  // Before any thread of the test starts; the exporter inherits it.
  ASSERT_EQ(::setenv("ASAN_OPTIONS", testing::asan_options_for_memory_figures().c_str(), 1), 0);
  const node::LocalNode honest = testing::started_node();
  // 400 frames of 1 MB in one message: each under a scrape's bound of a frame.
  const testing::FloodingNode flooding(1'000'000, 400);
  ExporterProcess exporter({"--allow-ad-hoc"});
  const pid_t pid = exporter.process().pid();
  const auto scrape_all = [&](const auto& node, std::string_view reason) {
    const std::string path =
        "/probe?target=127.0.0.1:" + std::to_string(node.port()) + "&dest=" + node.dest();
    std::vector<std::future<HttpAnswer>> scrapes;
    scrapes.reserve(3);
    for (int i = 0; i < 3; ++i) {
      scrapes.push_back(std::async(std::launch::async, [&] { return exporter.get(path); }));
    }
    for (auto& scrape : scrapes) EXPECT_EQ(probe_reason(probe_metrics(scrape.get())), reason);
  };
  // Idle after a round of honest scrapes, which every engine may have served.
  scrape_all(honest, "ok");
  const std::uint64_t idle = testing::memory_figure(pid, "VmRSS").value_or(0);
  scrape_all(flooding, "bad_reply");
  const std::uint64_t peak = testing::memory_figure(pid, "VmHWM").value_or(0);
  EXPECT_LT(peak, 64 * MIB) << "peak resident memory: " << peak / MIB << " MiB";
  // libzmq frees what a probe held once its reaper has closed the probe's socket.
  std::uint64_t after = 0;
  testing::wait_until(
      [&] {
        after = testing::memory_figure(pid, "VmRSS").value_or(0);
        return after * 10 <= idle * 11;
      },
      5s, 50ms);
  EXPECT_LE(after * 10, idle * 11)
      << "idle " << idle / 1024 << " KiB, after " << after / 1024 << " KiB";
}

TEST(ExporterE2e, BadInputIsRefusedWithAStatusAndOneLine) {
  const node::LocalNode node = testing::started_node();
  const std::string port = std::to_string(node.port());
  const TempFile file(node.dest() + " 127.0.0.1 " + port + " alpha\n");
  ExporterProcess open({"--targets", file.path(), "--allow-ad-hoc"});
  ExporterProcess closed({"--targets", file.path()});
  const std::string ad_hoc = "/probe?target=127.0.0.1:" + port + "&dest=";
  const std::vector<BadInput> cases = {
      {true, "/probe", {}, 400, "missing parameter target\n"},
      {true, "/probe?target=beta", {}, 400, "unknown target \"beta\"\n"},
      {true, "/probe?target=%00%1b[31m", {}, 400, "unknown target \"\\u{0}\\u{1b}[31m\"\n"},
      {true,
       "/probe?target=alpha&timeout=0",
       {},
       400,
       "timeout \"0\" is not a whole number of seconds from 1 to 3600\n"},
      {true,
       "/probe?target=alpha&timeout=99999999999999999999",
       {},
       400,
       "timeout \"99999999999999999999\" is not a whole number of seconds from 1 to 3600\n"},
      {true, "/probe?target=alpha&debug=yes", {}, 400, "debug \"yes\" is not true or false\n"},
      {true, "/probe?target=alpha&module=curve", {}, 400, "unknown parameter \"module\"\n"},
      {true,
       "/probe?target=alpha",
       {{"X-Prometheus-Scrape-Timeout-Seconds", "soon"}},
       400,
       "X-Prometheus-Scrape-Timeout-Seconds \"soon\" is not a number of seconds\n"},
      {true, ad_hoc + "0OIl", {}, 400, "dest \"0OIl\" is not a verification key\n"},
      {true,
       "/probe?target=127.0.0.1&dest=" + node.dest(),
       {},
       400,
       "target \"127.0.0.1\" is not HOST:PORT\n"},
      {false,
       ad_hoc + node.dest(),
       {},
       403,
       "ad-hoc targets are not allowed (see --allow-ad-hoc)\n"},
      {false, ad_hoc + "0OIl", {}, 403, "ad-hoc targets are not allowed (see --allow-ad-hoc)\n"},
      {true, "/nothing-here", {}, 404, "no such page\n"},
  };
  for (const BadInput& c : cases) {
    SCOPED_TRACE(c.path);
    const HttpAnswer answer = (c.allow_ad_hoc ? open : closed).get(c.path, c.headers);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.content_type, PLAIN_TYPE);
    EXPECT_EQ(answer.body, c.body);
  }
  EXPECT_EQ(node.request_count(), 0U);
  // Both still serve.
  EXPECT_EQ(probe_reason(probe_metrics(open.get("/probe?target=alpha"))), "ok");
  EXPECT_EQ(closed.get("/-/healthy").body, "OK\n");
}

TEST(ExporterE2e, TheScrapeTimeoutHeaderCutsASilentProbe) {
  const e2e::Target silent = make_target(Peer::SilentNode).value();
  const TempFile file(line_of(silent, "silent"));
  ExporterProcess exporter({"--targets", file.path(), "--timeout", "60"});
  const auto started = std::chrono::steady_clock::now();
  const MetricText text = probe_metrics(
      exporter.get("/probe?target=silent", {{"X-Prometheus-Scrape-Timeout-Seconds", "1.5"}}));
  const auto took = std::chrono::steady_clock::now() - started;
  // Cut at 1 s (1.5 s less half a second), far short of the 60 s try: as far as it got.
  EXPECT_EQ(probe_reason(text), "no_reply");
  const double duration = *text.find("probe_duration_seconds")->value();
  EXPECT_GE(duration, 0.95);
  EXPECT_LT(duration, 30);
  EXPECT_LT(took, 30s);
  EXPECT_GT(phase(text, "handshake"), 0);
  EXPECT_EQ(phase(text, "reply"), 0);
}

// Until `process` holds no more than `count` descriptors (libzmq's reaper closes a probe's
// sockets after the probe has answered), or `limit` has passed.
void wait_for_descriptors(pid_t process, std::size_t count, std::chrono::milliseconds limit) {
  testing::wait_until([&] { return open_descriptors(process) <= count; }, limit, 5ms);
}

// The lowest soft limit of open files under which `process` has `free` descriptor numbers left.
rlim_t limit_leaving(pid_t process, std::size_t free) {
  std::vector<rlim_t> open;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/fd")) {
    open.push_back(std::stoul(entry.path().filename().string()));
  }
  std::sort(open.begin(), open.end());
  rlim_t limit = 0;
  std::size_t below = 0;  // open descriptors below `limit`
  while (limit - below < free) {
    if (below < open.size() && open[below] == limit) ++below;
    ++limit;
  }
  return limit;
}

// The exporter's descriptors cut down step by step, one probe of an IP address at each, until
// libzmq has none left for the TCP connection: that probe says so, and none blames the node.
TEST(ExporterE2e, ProbesOutOfDescriptorsSaySoAndNeverBlameTheNode) {
  const node::LocalNode node = testing::started_node();
  ExporterProcess exporter({"--allow-ad-hoc"});
  const std::string path =
      "/probe?debug=true&target=127.0.0.1:" + std::to_string(node.port()) + "&dest=" + node.dest();
  const httplib::Headers cut{{"X-Prometheus-Scrape-Timeout-Seconds", "1"}};
  ASSERT_NE(exporter.get(path).body.find("Diagnosis: ok:"), std::string::npos);
  // What the exporter holds between probes: its engine's context made, the probe's sockets closed
  // (by the time its answer has come, as a rule).
  const pid_t pid = exporter.process().pid();
  const std::size_t between_probes = open_descriptors(pid);
  rlimit as_started{};
  ASSERT_EQ(::prlimit(exporter.process().pid(), RLIMIT_NOFILE, nullptr, &as_started), 0);
  bool ran_out = false;
  // Fewer than one probe and its request need: libzmq has none for its sockets, and the probe
  // waits for room, which is another matter.
  for (std::size_t free = 12; free >= 4 && !ran_out; --free) {
    SCOPED_TRACE("descriptors left: " + std::to_string(free));
    wait_for_descriptors(pid, between_probes, 10s);
    rlimit lowered = as_started;
    lowered.rlim_cur = limit_leaving(exporter.process().pid(), free);
    ASSERT_EQ(::prlimit(exporter.process().pid(), RLIMIT_NOFILE, &lowered, nullptr), 0);
    const HttpAnswer answer = http_get(exporter.port(), path, cut, 10s);
    if (answer.status == 0) continue;  // no descriptor for the HTTP connection
    EXPECT_EQ(answer.status, 200) << answer.body;
    const auto diagnosis = answer.body.find("Diagnosis: ");
    ASSERT_NE(diagnosis, std::string::npos) << answer.body;
    const std::string line =
        answer.body.substr(diagnosis, answer.body.find('\n', diagnosis) - diagnosis);
    ran_out = line.starts_with("Diagnosis: internal_error:");
    if (ran_out) {
      EXPECT_EQ(line,
                "Diagnosis: internal_error: The probe could not run: no file descriptor was free "
                "for the connection to the node (Too many open files).");
    } else {
      EXPECT_TRUE(line.starts_with("Diagnosis: ok:")) << line;
    }
  }
  EXPECT_TRUE(ran_out) << "no probe ran out of descriptors";
  {
    // Room for the request alone: the probe waits for room for its sockets, within its time.
    SCOPED_TRACE("descriptors left: 2");
    wait_for_descriptors(pid, between_probes, 10s);
    rlimit lowered = as_started;
    lowered.rlim_cur = limit_leaving(exporter.process().pid(), 2);
    ASSERT_EQ(::prlimit(exporter.process().pid(), RLIMIT_NOFILE, &lowered, nullptr), 0);
    const auto asked = std::chrono::steady_clock::now();
    const HttpAnswer answer = http_get(exporter.port(), path, cut, 10s);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    EXPECT_NE(answer.body.find("Diagnosis: internal_error: The probe could not run: no file "
                               "descriptor was free for the probe's sockets (Too many open "
                               "files)."),
              std::string::npos)
        << answer.status << " " << answer.body;
  }
  ASSERT_EQ(::prlimit(exporter.process().pid(), RLIMIT_NOFILE, &as_started, nullptr), 0);
  wait_for_descriptors(pid, between_probes, 10s);
  EXPECT_NE(exporter.get(path).body.find("Diagnosis: ok:"), std::string::npos)
      << "no probe ok once descriptors are free again";
}

TEST(ExporterE2e, DebugTellsTheEventsThenTheMetrics) {
  const node::LocalNode node = testing::started_node();
  const std::string port = std::to_string(node.port());
  const TempFile file(node.dest() + " 127.0.0.1 " + port + " alpha\n");
  ExporterProcess exporter({"--targets", file.path()});
  const HttpAnswer answer = exporter.get("/probe?target=alpha&debug=true");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.content_type, PLAIN_TYPE);
  const std::string marker = "\nMetrics that would have been returned:\n\n";
  const std::size_t split = answer.body.find(marker);
  ASSERT_NE(split, std::string::npos) << answer.body;
  const std::vector<std::string> lines = testing::lines_of(answer.body.substr(0, split));
  ASSERT_GE(lines.size(), 8U) << answer.body;
  EXPECT_EQ(lines[0], "Probe of alpha");
  EXPECT_EQ(lines[1], "CURVE server key derived from DEST (Z85): " + node.server_key_z85());
  EXPECT_EQ(lines[2], "Trying to connect to tcp://127.0.0.1:" + port);
  auto has = [&lines](std::string_view words) {
    return std::any_of(lines.begin(), lines.end(), [words](const std::string& line) {
      return line.starts_with("  at ") && line.ends_with(words);
    });
  };
  EXPECT_TRUE(has(" ms: TCP connection established")) << answer.body;
  EXPECT_TRUE(has(" ms: CURVE handshake succeeded")) << answer.body;
  EXPECT_TRUE(has(" ms: reply received")) << answer.body;
  EXPECT_TRUE(lines.back().starts_with("Diagnosis: ok: ")) << lines.back();
  const MetricText text = parse_metric_text(answer.body.substr(split + marker.size()));
  EXPECT_EQ(text.error, "");
  EXPECT_EQ(probe_reason(text), "ok");
}

TEST(ExporterE2e, OwnMetricsCountProbesAndRefusalsAndThePageListsThem) {
  const node::LocalNode node = testing::started_node();
  const TempFile file(node.dest() + " 127.0.0.1 " + std::to_string(node.port()) + " alpha\n" +
                      node.dest() + " 127.0.0.1 1 <closed>\n");
  ExporterProcess exporter({"--targets", file.path(), "--history", "2"});
  auto own = [&exporter] {
    const HttpAnswer answer = exporter.get("/metrics");
    EXPECT_EQ(answer.content_type, PROMETHEUS_TYPE);
    MetricText text = parse_metric_text(answer.body);
    EXPECT_EQ(text.error, "") << answer.body;
    return text;
  };
  const MetricText before = own();
  for (const auto& family : before.families) {
    EXPECT_TRUE(family.name.starts_with("curve_probe_exporter_")) << family.name;
  }
  EXPECT_EQ(before.find("curve_probe_exporter_probes_total")->value({{"result", "success"}}), 0);
  EXPECT_EQ(before.find("curve_probe_exporter_build_info")->value({{"version", "0.2.0"}}), 1);

  (void)exporter.get("/probe?target=alpha");
  (void)exporter.get("/probe?target=alpha");
  (void)exporter.get("/probe?target=%3Cclosed%3E&timeout=1");
  (void)exporter.get("/probe?target=nobody");
  const MetricText after = own();
  const auto* probes = after.find("curve_probe_exporter_probes_total");
  EXPECT_EQ(probes->type, "counter");
  EXPECT_EQ(probes->value({{"result", "success"}}), 2);
  EXPECT_EQ(probes->value({{"result", "failure"}}), 1);
  EXPECT_EQ(after.find("curve_probe_exporter_probes_in_flight")->value(), 0);
  EXPECT_EQ(
      after.find("curve_probe_exporter_requests_rejected_total")->value({{"why", "bad_request"}}),
      1);

  const HttpAnswer page = exporter.get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<td>alpha</td>"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("<a href=\"/probe?target=alpha\">probe</a>"), std::string::npos);
  EXPECT_NE(page.body.find("<a href=\"/probe?target=%3Cclosed%3E&amp;debug=true\">debug</a>"),
            std::string::npos);
  EXPECT_EQ(page.body.find("<closed>"), std::string::npos);
  // The history keeps two: the refused probe, then the last answered one.
  EXPECT_NE(page.body.find("</td><td>&lt;closed&gt;</td><td>refused</td>"), std::string::npos);
  EXPECT_NE(page.body.find("</td><td>alpha</td><td>ok</td>"), std::string::npos);
  EXPECT_EQ(page.body.find("<script"), std::string::npos);
  EXPECT_EQ(page.body.find("</td><td>alpha</td><td>ok</td>"),
            page.body.rfind("</td><td>alpha</td><td>ok</td>"));
}

TEST(ExporterE2e, SighupRereadsTheTargetsAndKeepsThemWhenTheFileIsBad) {
  const node::LocalNode node = testing::started_node();
  const std::string line = node.dest() + " 127.0.0.1 " + std::to_string(node.port());
  const TempFile file(line + " alpha\n");
  ExporterProcess exporter({"--targets", file.path()});
  EXPECT_EQ(exporter.get("/probe?target=beta").status, 400);

  file.write(line + " alpha\n" + line + " beta\n");
  ::kill(exporter.process().pid(), SIGHUP);
  EXPECT_EQ(exporter.process().line_starting("curve-probe-exporter: SIGHUP: ", 30s),
            "2 targets read from " + file.path());
  EXPECT_EQ(probe_reason(probe_metrics(exporter.get("/probe?target=beta"))), "ok");

  file.write(line + " alpha\nnot a key 127.0.0.1 1 gamma\n");
  ::kill(exporter.process().pid(), SIGHUP);
  const auto kept = exporter.process().line_starting("curve-probe-exporter: SIGHUP: ", 30s);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->starts_with("keeping the 2 targets in force: " + file.path() + ":2: "))
      << *kept;
  EXPECT_EQ(probe_reason(probe_metrics(exporter.get("/probe?target=beta"))), "ok");
}

// A node that answers as a validator gives the size and root of its pool ledger after the other
// families, from either message it may answer with; a node that answers otherwise gives neither.
TEST(ExporterE2e, LedgerMetricsOfANodeThatGivesItsLedger) {
  const std::vector<std::string> transactions = {R"({"txn":1})", R"({"txn":2})", R"({"txn":3})"};
  const node::NodeLedger whole = node::ledger_of(transactions);
  struct LedgerCase {
    const char* what;
    std::optional<node::NodeLedger> ledger;
  };
  const LedgerCase cases[] = {
      {"a consistency proof", whole},
      {"a proof without its transactions",
       node::given_ledger(2, node::ledger_of(transactions, 2).root)},
      // Not ahead of the probe's txnSeqNo 0: the node answers its own status.
      {"a ledger status", node::given_ledger(0, whole.root)},
      {"no ledger", std::nullopt},
  };
  std::vector<node::LocalNode> nodes;
  std::string targets;
  for (const LedgerCase& c : cases) {
    node::NodeConfig config;
    config.ledger = c.ledger;
    nodes.push_back(testing::started_node(config));
    targets += nodes.back().dest() + " 127.0.0.1 " + std::to_string(nodes.back().port()) + " " +
               std::to_string(nodes.size()) + "\n";
  }
  const TempFile file(targets);
  ExporterProcess exporter({"--targets", file.path()});

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const LedgerCase& c = cases[i];
    SCOPED_TRACE(c.what);
    const HttpAnswer answer = exporter.get("/probe?target=" + std::to_string(i + 1));
    ASSERT_EQ(answer.status, 200);
    const MetricText text = parse_metric_text(answer.body);
    ASSERT_EQ(text.error, "") << answer.body;
    EXPECT_EQ(probe_reason(text), "ok");
    std::vector<std::string> names;
    for (const auto& family : text.families) names.push_back(family.name);
    std::vector<std::string> expected(std::begin(PROBE_FAMILIES), std::end(PROBE_FAMILIES));
    if (c.ledger) {
      expected.insert(expected.end(), {"probe_curve_ledger_size", "probe_curve_ledger_root_info"});
    }
    EXPECT_EQ(names, expected);
    if (!c.ledger) continue;
    EXPECT_EQ(text.find("probe_curve_ledger_size")->value(), static_cast<double>(c.ledger->size));
    const auto* root = text.find("probe_curve_ledger_root_info");
    ASSERT_EQ(root->samples.size(), 1U);
    EXPECT_EQ(root->samples[0].labels,
              (std::map<std::string, std::string>{{"root", c.ledger->root}}));
    EXPECT_EQ(root->samples[0].value, 1);
  }
}

// The names /sd lists, in JSON, follow the file through a SIGHUP like the probes do; without a
// targets file the list is empty rather than missing, as Prometheus wants of it.
TEST(ExporterE2e, ServiceDiscoveryListsTheTargetsInForce) {
  const node::LocalNode node = testing::started_node();
  const std::string line = node.dest() + " 127.0.0.1 " + std::to_string(node.port());
  const TempFile file(line + " alpha\n");
  ExporterProcess exporter({"--targets", file.path()});
  auto names_listed = [&exporter, &node] {
    const HttpAnswer answer = exporter.get("/sd");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.content_type, "application/json");
    std::vector<std::string> names;
    for (const auto& group : testing::parse_json_document(answer.body)) {
      EXPECT_EQ(group.at("labels").at("__meta_curve_probe_address"),
                "127.0.0.1:" + std::to_string(node.port()));
      for (const auto& target : group.at("targets")) names.push_back(target.get<std::string>());
    }
    return names;
  };
  EXPECT_EQ(names_listed(), std::vector<std::string>{"alpha"});

  file.write(line + " beta\n" + line + " alpha\n");
  ::kill(exporter.process().pid(), SIGHUP);
  EXPECT_EQ(exporter.process().line_starting("curve-probe-exporter: SIGHUP: ", 30s),
            "2 targets read from " + file.path());
  EXPECT_EQ(names_listed(), (std::vector<std::string>{"beta", "alpha"}));
  for (const std::string& name : names_listed()) {
    EXPECT_EQ(probe_reason(probe_metrics(exporter.get("/probe?target=" + name))), "ok") << name;
  }

  file.write("not a key 127.0.0.1 1 gamma\n");
  ::kill(exporter.process().pid(), SIGHUP);
  ASSERT_TRUE(exporter.process().line_starting("curve-probe-exporter: SIGHUP: ", 30s));
  EXPECT_EQ(names_listed(), (std::vector<std::string>{"beta", "alpha"}));

  const ExporterProcess ad_hoc_only({"--allow-ad-hoc"});
  const HttpAnswer empty = ad_hoc_only.get("/sd");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.content_type, "application/json");
  EXPECT_EQ(empty.body, "[]\n");
}

// One node transaction of a genesis file, in the layout of today's files.
std::string genesis_line(const std::string& dest, const nlohmann::ordered_json& fields,
                         int seq_no) {
  const nlohmann::ordered_json txn = {{"reqSignature", nlohmann::ordered_json::object()},
                                      {"txn",
                                       {{"data", {{"data", fields}, {"dest", dest}}},
                                        {"metadata", {{"from", "Th7MpTaRZVRYnPiabds81Y"}}},
                                        {"type", "0"}}},
                                      {"txnMetadata", {{"seqNo", seq_no}}},
                                      {"ver", "1"}};
  return txn.dump() + "\n";
}

nlohmann::ordered_json validator(const std::string& alias, const node::LocalNode& node) {
  return {{"alias", alias},         {"client_ip", "127.0.0.1"}, {"client_port", node.port()},
          {"node_ip", "127.0.0.1"}, {"node_port", 9701},        {"services", {"VALIDATOR"}}};
}

// The validators by alias, after every update: a later entry moves Node2 to its real port and
// demotes Node3; a transaction of another type is skipped. SIGHUP takes a new file in, and a
// bad one keeps the validators in force.
TEST(ExporterE2e, GenesisValidatorsAreTheTargetsByAlias) {
  const node::LocalNode one = testing::started_node();
  const node::LocalNode two = testing::started_node();
  const node::LocalNode three = testing::started_node();
  const std::string first_file =
      genesis_line(one.dest(), validator("Node1", one), 1) +
      genesis_line(two.dest(),
                   {{"alias", "Node2"},
                    {"client_ip", "127.0.0.1"},
                    {"client_port", 1},
                    {"services", {"VALIDATOR"}}},
                   2) +
      genesis_line(three.dest(), validator("Node3", three), 3) +
      R"({"reqSignature":{},"txn":{"data":{"dest":"V4SGRU86Z58d6TV7PBUe6f","role":"0"},)"
      R"("metadata":{},"type":"1"},"txnMetadata":{"seqNo":4},"ver":"1"})"
      "\n\n" +
      genesis_line(two.dest(), {{"client_port", two.port()}}, 5) +
      genesis_line(three.dest(), {{"services", nlohmann::ordered_json::array()}}, 6);
  const TempFile file(first_file);
  ExporterProcess exporter({"--genesis", file.path()});
  auto names_listed = [&exporter] {
    std::vector<std::string> names;
    for (const auto& group : testing::parse_json_document(exporter.get("/sd").body)) {
      names.push_back(group.at("targets").at(0).get<std::string>());
    }
    return names;
  };
  EXPECT_EQ(names_listed(), (std::vector<std::string>{"Node1", "Node2"}));
  EXPECT_EQ(probe_reason(probe_metrics(exporter.get("/probe?target=Node1"))), "ok");
  EXPECT_EQ(probe_reason(probe_metrics(exporter.get("/probe?target=Node2"))), "ok");
  EXPECT_EQ(exporter.get("/probe?target=Node3").body, "unknown target \"Node3\"\n");
  EXPECT_EQ(three.request_count(), 0U);

  file.write(first_file + genesis_line(three.dest(), {{"services", {"VALIDATOR"}}}, 7));
  ::kill(exporter.process().pid(), SIGHUP);
  EXPECT_EQ(exporter.process().line_starting("curve-probe-exporter: SIGHUP: ", 30s),
            "3 targets read from " + file.path());
  EXPECT_EQ(names_listed(), (std::vector<std::string>{"Node1", "Node2", "Node3"}));
  EXPECT_EQ(probe_reason(probe_metrics(exporter.get("/probe?target=Node3"))), "ok");

  file.write(genesis_line(one.dest(), validator("Node1", one), 1) + "{\"txn\": \n");
  ::kill(exporter.process().pid(), SIGHUP);
  const auto kept = exporter.process().line_starting("curve-probe-exporter: SIGHUP: ", 30s);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->starts_with("keeping the 3 targets in force: " + file.path() + ":2: "))
      << *kept;
  EXPECT_EQ(names_listed(), (std::vector<std::string>{"Node1", "Node2", "Node3"}));

  // At the start, the same fault stops the exporter; with --targets too it is not started.
  const TempFile bad(genesis_line(one.dest(), validator("Node1", one), 1) + "[1]\n");
  struct Refusal {
    std::vector<std::string> args;
    int status;
    std::string err_start;
  };
  const Refusal refusals[] = {
      {{"--genesis", bad.path()}, 1, "curve-probe-exporter: " + bad.path() + ":2: "},
      {{"--genesis", bad.path(), "--targets", file.path()},
       2,
       "curve-probe-exporter: --targets and --genesis both name the targets: give one of them\n"},
  };
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto result = testing::run_process(CURVE_PROBE_EXPORTER_BINARY, c.args);
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_TRUE(result.err.starts_with(c.err_start)) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

// A target of a genesis file is worded with the file's own fields: the debug page of one whose
// client port is closed sends the operator to its dest and client_port, not to a targets file's.
TEST(ExporterE2e, GenesisTargetsDebugPageNamesTheGenesisFields) {
  const node::LocalNode one = testing::started_node();
  const TempFile file(genesis_line(one.dest(),
                                   {{"alias", "Node1"},
                                    {"client_ip", "127.0.0.1"},
                                    {"client_port", 1},
                                    {"services", {"VALIDATOR"}}},
                                   1));
  ExporterProcess exporter({"--genesis", file.path(), "--timeout", "2"});
  const std::string body = exporter.get("/probe?target=Node1&debug=true").body;
  EXPECT_NE(body.find("CURVE server key derived from dest (Z85): "), std::string::npos) << body;
  EXPECT_NE(body.find("client_port of target Node1 at tcp://127.0.0.1:1"), std::string::npos)
      << body;
  EXPECT_EQ(body.find("PORT"), std::string::npos) << body;
  EXPECT_EQ(body.find("DEST"), std::string::npos) << body;
}

// Re-reading a FIFO that no program writes to once waited for a writer in the signal loop, deaf
// to SIGTERM; now it ends at its time limit, and sooner when a stop signal comes.
TEST(ExporterE2e, SighupOnAFifoWithNoWriterNeitherHangsNorHoldsUpSigterm) {
  const node::LocalNode node = testing::started_node();
  const TempFile file(node.dest() + " 127.0.0.1 " + std::to_string(node.port()) + " alpha\n");
  ExporterProcess exporter({"--targets", file.path()});
  ASSERT_EQ(::unlink(file.path().c_str()), 0);
  ASSERT_EQ(::mkfifo(file.path().c_str(), 0600), 0);

  ::kill(exporter.process().pid(), SIGHUP);
  EXPECT_EQ(exporter.process().line_starting("curve-probe-exporter: SIGHUP: ", 60s),
            "keeping the 1 target in force: " + file.path() +
                ": cannot read it within 10 s; is it a pipe that no program writes to?");
  EXPECT_EQ(probe_reason(probe_metrics(exporter.get("/probe?target=alpha"))), "ok");

  // SIGHUP has the lower number, so it is taken first and the re-read is under way when SIGTERM
  // comes.
  ::kill(exporter.process().pid(), SIGHUP);
  std::string rest;
  EXPECT_EQ(exporter.process().stop_with(SIGTERM, rest, 30s), 0) << rest;
  EXPECT_NE(rest.find("curve-probe-exporter: SIGHUP: keeping the 1 target in force: " +
                      file.path() + ": reading it was cut short by a stop\n"),
            std::string::npos)
      << rest;
  EXPECT_NE(rest.find("curve-probe-exporter: stopped on SIGTERM"), std::string::npos) << rest;
}

TEST(ExporterE2e, SigtermAndSigintEndProbesUnderWayAndExitZero) {
  const e2e::Target silent = make_target(Peer::SilentNode).value();
  const TempFile file(line_of(silent, "silent"));
  for (const int signal : {SIGTERM, SIGINT}) {
    const std::string name = signal == SIGTERM ? "SIGTERM" : "SIGINT";
    SCOPED_TRACE(name);
    ExporterProcess exporter({"--targets", file.path(), "--timeout", "60"});
    auto answer = std::async(std::launch::async,
                             [&exporter] { return exporter.get("/probe?target=silent"); });
    // Once the node has the request, the probe is under way.
    auto* node = static_cast<const node::LocalNode*>(silent.peer.get());
    const std::size_t seen = node->request_count();
    ASSERT_TRUE(node->wait_for_requests(seen + 1, 30s));
    std::string rest;
    EXPECT_EQ(exporter.process().stop_with(signal, rest, 30s), 0) << rest;
    EXPECT_NE(rest.find("curve-probe-exporter: stopped on " + name), std::string::npos) << rest;
    const HttpAnswer cut = answer.get();
    EXPECT_EQ(cut.connection, "close");
    const MetricText text = probe_metrics(cut);
    EXPECT_EQ(probe_reason(text), "interrupted");
  }
}

// A client that goes away while its probe waits frees the probe's place at once: with one place,
// the next scrape is probed, not refused until the first probe's 60 s are up.
TEST(ExporterE2e, AClientThatGoesAwayFreesItsProbesPlace) {
  const e2e::Target silent = make_target(Peer::SilentNode).value();
  const node::LocalNode answering = testing::started_node();
  const TempFile file(line_of(silent, "silent") + answering.dest() + " 127.0.0.1 " +
                      std::to_string(answering.port()) + " answering\n");
  ExporterProcess exporter({"--targets", file.path(), "--max-probes", "1"});
  auto in_flight = [&exporter] {
    const auto own = parse_metric_text(exporter.get("/metrics").body);
    return own.find("curve_probe_exporter_probes_in_flight")->value().value_or(-1);
  };
  const auto asked = std::chrono::steady_clock::now();
  {
    auto* node = static_cast<const node::LocalNode*>(silent.peer.get());
    const std::size_t seen = node->request_count();
    const RawClient gone(exporter.port());
    ASSERT_TRUE(gone.send("GET /probe?target=silent&timeout=60 HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(node->wait_for_requests(seen + 1, 30s));
    EXPECT_EQ(in_flight(), 1);
    EXPECT_EQ(exporter.get("/probe?target=answering").status, 503);
  }
  EXPECT_TRUE(testing::wait_until([&] { return in_flight() == 0; }, 20s, 20ms));
  EXPECT_EQ(probe_reason(probe_metrics(exporter.get("/probe?target=answering"))), "ok");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 40s);
  // The probe given up on is neither a success nor a failure of the node's.
  const auto own = parse_metric_text(exporter.get("/metrics").body);
  const auto* probes = own.find("curve_probe_exporter_probes_total");
  EXPECT_EQ(probes->value({{"result", "success"}}), 1);
  EXPECT_EQ(probes->value({{"result", "failure"}}), 0);
}

struct StartFailure {
  std::vector<std::string> args;
  int status;
  std::string err_start;
};

TEST(ExporterE2e, CommandLineAndStartFailures) {
  const auto version = testing::run_process(CURVE_PROBE_EXPORTER_BINARY, {"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_TRUE(version.out.starts_with("curve-probe-exporter 0.2.0 (libzmq ")) << version.out;
  EXPECT_NE(version.out.find(", libsodium "), std::string::npos);
  EXPECT_EQ(testing::lines_of(version.out).size(), 1U);
  const auto help = testing::run_process(CURVE_PROBE_EXPORTER_BINARY, {"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: curve-probe-exporter [options]\n"));

  const TempFile bad("0OIl 127.0.0.1 9702\n");
  // A port that is taken already: the exporter's own.
  ExporterProcess running({"--allow-ad-hoc"});
  const std::vector<StartFailure> cases = {
      {{}, 2, "curve-probe-exporter: nothing to probe: "},
      {{"--allow-ad-hoc", "--max-probes", "x"}, 2, "curve-probe-exporter: the value \"x\" of "},
      {{"--targets", bad.path()}, 1, "curve-probe-exporter: " + bad.path() + ":1: DEST "},
      {{"--targets", bad.path() + ".missing"},
       1,
       "curve-probe-exporter: " + bad.path() + ".missing: cannot open it: "},
      {{"--allow-ad-hoc", "--listen", "127.0.0.1:" + std::to_string(running.port())},
       1,
       "curve-probe-exporter: cannot listen on 127.0.0.1:"},
  };
  for (const StartFailure& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto result = testing::run_process(CURVE_PROBE_EXPORTER_BINARY, c.args);
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_TRUE(result.err.starts_with(c.err_start)) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
}  // namespace curve_probe::exporter
