// The endpoints' answers over a fake runner: the probe cap and its 503, the counters and history
// that probes and refusals move, the debug text, the ledger's metrics, the service-discovery list
// and the status page's escaping.
#include "exporter/exporter_service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "exporter/probe_metrics.hpp"
#include "exporter/status_page.hpp"
#include "fake_runner.hpp"
#include "json_document.hpp"
#include "pool/genesis_file.hpp"
#include "prometheus_text.hpp"
#include "test_keys.hpp"

namespace curve_probe::exporter {
namespace {

using namespace std::chrono_literals;
using testing::parse_metric_text;

// Builds the fixed outcome that the fake runner hands back. Only Reason::Ok sets replied, so
// outcome_of(Reason::NoReply) would count as unanswered. The values must stay constant, because
// ProbeAnswerAndDebugText builds the same outcome again and compares the rendered text exactly.
ProbeOutcome outcome_of(Reason reason) {
  ProbeOutcome outcome;
  outcome.reason = reason;
  outcome.replied = reason == Reason::Ok;
  outcome.tries = 1;
  outcome.elapsed_us = 1'500;
  return outcome;
}

// The service's answer to a probe request, waited for.
HttpReply answer_of(ExporterService& service, const std::vector<QueryParam>& params,
                    std::optional<std::string_view> scrape_timeout = {}) {
  // The callback holds a reference to this local promise. That is sound because get() below blocks
  // until the callback has set the value, so the function can't return first. A callback run twice
  // would throw from set_value, and one never run would block the test here.
  std::promise<std::optional<HttpReply>> answered;
  std::future<std::optional<HttpReply>> answer = answered.get_future();
  service.probe(params, scrape_timeout, -1, [&answered](std::optional<HttpReply> reply) {
    answered.set_value(std::move(reply));
  });
  // An empty optional from the service makes value() throw, so each test that uses this helper
  // also requires that a reply was given.
  return answer.get().value();
}

// An open service, where the true in its config lets ad-hoc targets through, over one listed
// target named alpha. The tests change or read the runner, the target store and the history
// directly and see the effect through the service, because it works on these same objects.
class ServiceTest : public ::testing::Test {
 protected:
  explicit ServiceTest(Reason reason = Reason::Ok, std::size_t max_probes = 2,
                       std::size_t history_size = 3)
      : runner(outcome_of(reason)),
        history(history_size),
        service(ServiceConfig{{5, 1, true}, max_probes, history_size}, runner, targets, metrics,
                history) {
    // The list is put in place after the service is built, so the service has to look the targets
    // up in the store on each request.
    targets.replace(std::make_shared<TargetList>(
        read_targets("pool.txt", test_dest(1) + " 127.0.0.1 9702 alpha\n").value()));
  }

  HttpReply probe(const std::vector<QueryParam>& params) { return answer_of(service, params); }

  // The value of one child of the exporter's own metrics.
  double own(std::string_view family, const std::map<std::string, std::string>& labels = {}) {
    // Reads the value through the exported text, not from the metrics object, so a family that is
    // counted but not rendered fails too.
    const auto text = parse_metric_text(service.metrics().body);
    EXPECT_EQ(text.error, "");
    const auto* found = text.find(family);
    // A missing family or child gives -1, which no counter or gauge here can hold. An expected 0
    // therefore proves that the child is exported with the value 0, not that it is absent.
    if (found == nullptr) return -1;
    return found->value(labels).value_or(-1);
  }

  FakeRunner runner;
  TargetStore targets;
  ExporterMetrics metrics{"0.2.0"};
  ProbeHistory history;
  // Must stay the last member: members are built in declaration order and destroyed in reverse, so
  // the objects it works with exist before it and outlive it.
  ExporterService service;
};

TEST_F(ServiceTest, BeyondMaxProbesAnswers503AtOnce) {
  // Held before any request starts, so that the two probes stay unfinished and fill both places of
  // the default max_probes of 2.
  runner.hold();
  // Each request needs its own thread because probe() blocks until its answer comes, and no answer
  // comes while the runner is held.
  auto first = std::async(std::launch::async, [&] { return probe({{"target", "alpha"}}); });
  auto second = std::async(std::launch::async, [&] { return probe({{"target", "alpha"}}); });
  // Without this wait the third request could arrive before the first two have taken their places,
  // and would then be run rather than refused.
  ASSERT_TRUE(runner.wait_running(2, 10s));
  EXPECT_EQ(own("curve_probe_exporter_probes_in_flight"), 2);

  // Sent from the test's own thread while the runner is still held: a service that queued the
  // request instead of refusing it would never return here.
  const HttpReply refused = probe({{"target", "alpha"}});
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.content_type, PLAIN_TEXT_TYPE);
  EXPECT_EQ(refused.body, "too many probes in flight (--max-probes 2); try again later\n");
  EXPECT_EQ(own("curve_probe_exporter_requests_rejected_total", {{"why", "overloaded"}}), 1);

  // Has to come before the get() calls, which would otherwise wait on probes that can't finish.
  runner.release();
  EXPECT_EQ(first.get().status, 200);
  EXPECT_EQ(second.get().status, 200);
  // Checked straight after the answers arrive, so a probe's place has to be given back before its
  // callback is run, not some time later.
  EXPECT_EQ(service.in_flight(), 0U);
  EXPECT_EQ(own("curve_probe_exporter_probes_in_flight"), 0);
  // Three requests were made but only two are counted as probes; the refused one shows up under
  // requests_rejected_total alone.
  EXPECT_EQ(own("curve_probe_exporter_probes_total", {{"result", "success"}}), 2);
  EXPECT_EQ(own("curve_probe_exporter_probes_total", {{"result", "failure"}}), 0);
  // The places are free again.
  EXPECT_EQ(probe({{"target", "alpha"}}).status, 200);
}

TEST_F(ServiceTest, RefusalsAreCountedByWhyAndNeverProbe) {
  // Three different bad requests: no target at all, a name that is not in the list and has no dest
  // beside it, and a scrape timeout that is not a number. Together they make the 3 expected below.
  EXPECT_EQ(probe({}).status, 400);
  EXPECT_EQ(probe({{"target", "beta"}}).status, 400);
  EXPECT_EQ(answer_of(service, {{"target", "alpha"}}, "soon").status, 400);
  const HttpReply ad_hoc = answer_of(service, {{"target", "127.0.0.1:1"}, {"dest", test_dest(2)}});
  EXPECT_EQ(ad_hoc.status, 200);  // allowed here; ClosedServiceTest has the 403
  EXPECT_EQ(own("curve_probe_exporter_requests_rejected_total", {{"why", "bad_request"}}), 3);
  // The single request that reached the runner is the ad-hoc one; the three refused before it left
  // no trace there.
  EXPECT_EQ(runner.requests().size(), 1U);
  // Each remaining reason must already be exported as 0 before it first happens, since own() would
  // return -1 for a missing child.
  for (const std::string why :
       {"forbidden", "overloaded", "oversized", "slow", "connection_limit"}) {
    EXPECT_EQ(own("curve_probe_exporter_requests_rejected_total", {{"why", why}}), 0) << why;
  }
  EXPECT_EQ(own("curve_probe_exporter_build_info", {{"version", "0.2.0"}}), 1);
}

TEST_F(ServiceTest, ProbeAnswerAndDebugText) {
  const HttpReply plain = probe({{"target", "alpha"}});
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.content_type, PROMETHEUS_TEXT_TYPE);
  EXPECT_EQ(plain.body, render_probe_metrics(outcome_of(Reason::Ok), 4));

  const HttpReply debug = probe({{"target", "alpha"}, {"debug", "true"}});
  EXPECT_EQ(debug.status, 200);
  EXPECT_EQ(debug.content_type, PLAIN_TEXT_TYPE);
  // The debug answer is a heading, the steps and the diagnosis, followed by the very metrics of
  // the plain answer. Appending plain.body works because the fake returns the same outcome,
  // elapsed time included, for both probes.
  EXPECT_EQ(debug.body,
            "Probe of alpha\n"
            "Trying to connect to tcp://127.0.0.1:9702\n"
            "Diagnosis: ok: The node completed the CURVE handshake and answered the request: the "
            "connection works.\n\nMetrics that would have been returned:\n\n" +
                plain.body);
}

TEST_F(ServiceTest, HistoryKeepsTheNewestFirstUpToItsSize) {
  // Four probes of alpha and one ad-hoc probe make five records for a history of three, so the two
  // oldest fall out and the ad-hoc one, made last, comes first.
  for (int i = 0; i < 4; ++i) (void)probe({{"target", "alpha"}});
  (void)answer_of(service, {{"target", "[::1]:7"}, {"dest", test_dest(2)}});
  const auto recent = history.recent();
  ASSERT_EQ(recent.size(), 3U);
  EXPECT_EQ(recent[0].target, "[::1]:7");
  EXPECT_TRUE(recent[0].ad_hoc);
  EXPECT_EQ(recent[1].target, "alpha");
  EXPECT_EQ(recent[1].reason, Reason::Ok);
  // Greater or equal, because quick probes may end on the same clock tick.
  EXPECT_GE(recent[0].ended, recent[2].ended);
}

TEST(ServiceLedger, ProbeAnswerCarriesTheLedgerTheNodeGave) {
  const std::string root = "3Jd9qTvb4kVUrSDBDyNEbDgMaQhRUJiPnCPbyXaoGqYX";
  ProbeOutcome outcome = outcome_of(Reason::Ok);
  // The size of 12 must come out as a metric's value, while the root, being text, must come out as
  // a label on an info metric whose value is 1.
  outcome.ledger = PoolLedger{"LEDGER_STATUS", 0, 12, root, std::nullopt, std::nullopt};
  FakeRunner runner(outcome);
  TargetStore targets(std::make_shared<TargetList>(
      read_targets("pool.txt", test_dest(1) + " 127.0.0.1 9702 alpha\n").value()));
  ExporterMetrics metrics{"0.2.0"};
  ProbeHistory history(1);
  ExporterService service(ServiceConfig{{5, 1, false}, 1, 1}, runner, targets, metrics, history);

  const auto text = parse_metric_text(answer_of(service, {{"target", "alpha"}}).body);
  ASSERT_EQ(text.error, "");
  // Stops the test before the lines below dereference a null family.
  ASSERT_NE(text.find("probe_curve_ledger_size"), nullptr);
  EXPECT_EQ(text.find("probe_curve_ledger_size")->value(), 12);
  EXPECT_EQ(text.find("probe_curve_ledger_root_info")->value({{"root", root}}), 1);
}

// /sd read back as JSON: one group a target in the file's order, and every name it lists is one
// /probe?target= finds, the target's own address and key probed.
TEST_F(ServiceTest, ServiceDiscoveryListsWhatProbeAccepts) {
  // A quote and a backslash, which JSON must escape, and a letter outside ASCII. The name has to
  // survive the targets file, the JSON and the way back into a probe request.
  const std::string odd_name = "n\"ode\\\u00e9";
  targets.replace(std::make_shared<TargetList>(
      read_targets("pool.txt", test_dest(1) + " 127.0.0.1 9702 alpha\n" + test_dest(2) +
                                   " ::1 9703\n" + test_dest(3) + " node3.example 9704 " +
                                   odd_name + "\n")
          .value()));
  const HttpReply reply = service.service_discovery();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.content_type, "application/json");
  const auto json = testing::parse_json_document(std::string(reply.text()));
  ASSERT_TRUE(json.is_array());
  // Fatal on a mismatch, because the loop below indexes one group for each expected entry.
  ASSERT_EQ(json.size(), 3U);

  struct Expected {
    std::string name, address, dest, zmq_ip, zmq_port;
  };
  // The second target was given no name, so its name is made of host and port, without brackets;
  // its address label does put the IPv6 host in brackets.
  const Expected expected[] = {
      {"alpha", "127.0.0.1:9702", test_dest(1), "127.0.0.1", "9702"},
      {"::1:9703", "[::1]:9703", test_dest(2), "::1", "9703"},
      // Text only: the runner here is a fake, so no name is ever looked up.
      {odd_name, "node3.example:9704", test_dest(3), "node3.example", "9704"},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const Expected& e = expected[i];
    SCOPED_TRACE(e.name);
    const auto& group = json.at(i);
    ASSERT_EQ(group.size(), 2U);
    EXPECT_EQ(group.at("targets"), nlohmann::ordered_json::array({e.name}));
    EXPECT_EQ(group.at("labels"), nlohmann::ordered_json({{"__meta_curve_probe_name", e.name},
                                                          {"__meta_curve_probe_address", e.address},
                                                          {"__meta_curve_probe_dest", e.dest},
                                                          {"__meta_curve_probe_stack", "client"}}));

    // Takes the name from the parsed JSON, not from e.name, so what is probed is exactly what a
    // reader of the list would send.
    const HttpReply probed = probe({{"target", group.at("targets").at(0).get<std::string>()}});
    EXPECT_EQ(probed.status, 200) << probed.body;
    // One run is added on each pass, so after pass i there are i + 1 and back() is the one just
    // made.
    ASSERT_EQ(runner.requests().size(), i + 1);
    const ProbeTarget target = runner.requests().back().target;
    EXPECT_EQ(target.dest, e.dest);
    EXPECT_EQ(target.zmq_ip, e.zmq_ip);
    EXPECT_EQ(target.zmq_port, e.zmq_port);
  }
}

// Targets from a genesis file have a node port too: /sd?stack=node lists them at it, and
// /probe?stack=node probes it; a targets file's target has none.
TEST_F(ServiceTest, NodeStackOfTheTargetsThatHaveOne) {
  const std::string genesis =
      R"({"txn":{"data":{"data":{"alias":"Node1","client_ip":"127.0.0.1","client_port":9702,)"
      R"("node_ip":"10.0.0.1","node_port":9701,"services":["VALIDATOR"]},"dest":")" +
      test_dest(1) +
      R"("},"type":"0"}})"
      "\n";
  // One target with a node port, from the genesis transaction, and one without, from a targets
  // file, in a single list.
  std::vector<PoolTarget> both = read_genesis("genesis", genesis).value().targets;
  both.push_back(read_targets("pool.txt", test_dest(2) + " 127.0.0.1 9703 alpha\n").value()[0]);
  targets.replace(std::make_shared<TargetList>(std::move(both)));

  const auto client = testing::parse_json_document(
      std::string(service.service_discovery(std::vector<QueryParam>{{"stack", "client"}}).text()));
  EXPECT_EQ(client, testing::parse_json_document(std::string(service.service_discovery().text())));
  ASSERT_EQ(client.size(), 2U);
  const HttpReply node_reply =
      service.service_discovery(std::vector<QueryParam>{{"stack", "node"}});
  EXPECT_EQ(node_reply.status, 200);
  const auto node = testing::parse_json_document(std::string(node_reply.text()));
  // Alpha is left out of the node list altogether rather than listed with an empty or client
  // address.
  ASSERT_EQ(node.size(), 1U) << node_reply.text();
  EXPECT_EQ(node[0]["targets"], nlohmann::ordered_json::array({"Node1"}));
  EXPECT_EQ(node[0]["labels"]["__meta_curve_probe_address"], "10.0.0.1:9701");
  EXPECT_EQ(node[0]["labels"]["__meta_curve_probe_stack"], "node");
  // An unknown stack value and an unknown parameter are both refused, not ignored.
  for (const std::vector<QueryParam>& bad :
       {std::vector<QueryParam>{{"stack", "nodes"}}, std::vector<QueryParam>{{"job", "x"}}}) {
    EXPECT_EQ(service.service_discovery(bad).status, 400) << bad[0].key;
  }

  EXPECT_EQ(probe({{"target", "Node1"}, {"stack", "node"}}).status, 200);
  ASSERT_EQ(runner.requests().size(), 1U);
  EXPECT_EQ(runner.requests().back().target.zmq_ip, "10.0.0.1");
  EXPECT_EQ(runner.requests().back().target.zmq_port, "9701");
  const HttpReply no_node_port = probe({{"target", "alpha"}, {"stack", "node"}});
  EXPECT_EQ(no_node_port.status, 400);
  EXPECT_NE(no_node_port.body.find("has no node port"), std::string::npos) << no_node_port.body;
  EXPECT_EQ(probe({{"target", "Node1"}, {"stack", "peer"}}).status, 400);
  EXPECT_EQ(runner.requests().size(), 1U) << "nothing refused is probed";
  // The debug text says what the node port's answer proves: this one admitted the probe.
  const HttpReply debug = probe({{"target", "Node1"}, {"stack", "node"}, {"debug", "true"}});
  // rfind with position 0 can only match at the start, so this checks how the text begins.
  EXPECT_EQ(debug.body.rfind("Probe of Node1's node port\n", 0), 0U) << debug.body;
  EXPECT_NE(debug.body.find("but admits any client"), std::string::npos) << debug.body;
  EXPECT_NE(debug.body.find("probe_curve_node_stack_info{admits=\"open_to_any_client\"} 1"),
            std::string::npos)
      << debug.body;
}

TEST(ServiceDiscovery, NoTargetsIsAnEmptyList) {
  FakeRunner runner(outcome_of(Reason::Ok));
  TargetStore targets;
  ExporterMetrics metrics{"0.2.0"};
  ProbeHistory history(1);
  const ExporterService service(ServiceConfig{{5, 1, true}, 1, 1}, runner, targets, metrics,
                                history);
  const HttpReply reply = service.service_discovery();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.content_type, "application/json");
  EXPECT_EQ(reply.text(), "[]\n");
}

TEST(ServiceDiscovery, IsRenderedOnceForEachListInForce) {
  FakeRunner runner(outcome_of(Reason::Ok));
  TargetStore targets;
  ExporterMetrics metrics{"0.2.0"};
  ProbeHistory history(1);
  const ExporterService service(ServiceConfig{{5, 1, true}, 1, 1}, runner, targets, metrics,
                                history);
  // Makes a fresh list with one target named after its number: list_of(2) holds n2. The uint8_t is
  // promoted to int by to_string, so it prints as digits and not as a character.
  const auto list_of = [](std::uint8_t node) {
    return std::make_shared<TargetList>(
        read_targets("pool.txt",
                     test_dest(node) + " 127.0.0.1 9702 n" + std::to_string(node) + "\n")
            .value());
  };
  targets.replace(list_of(1));
  const HttpReply first = service.service_discovery();
  // Needed for the comparison below to mean anything, since two null bodies would also be equal.
  ASSERT_NE(first.shared_body, nullptr);
  // Compares the pointers, not the text: the second reply must share the body already rendered.
  EXPECT_EQ(service.service_discovery().shared_body, first.shared_body);
  // Each stack its own copy, made once as well.
  const std::vector<QueryParam> node{{"stack", "node"}};
  const auto node_body = service.service_discovery(node).shared_body;
  EXPECT_NE(node_body, first.shared_body);
  EXPECT_EQ(service.service_discovery(node).shared_body, node_body);
  // A new list must cause a new rendering, while the reply taken earlier keeps its own text, as
  // the last line checks.
  targets.replace(list_of(2));
  const HttpReply second = service.service_discovery();
  EXPECT_NE(second.shared_body, first.shared_body);
  EXPECT_NE(second.text().find("\"n2\""), std::string_view::npos) << second.text();
  EXPECT_EQ(first.text().find("\"n2\""), std::string_view::npos);
}

// The same set-up with ad-hoc targets switched off, by the false in the config, and an empty
// target store. The service again comes last, after the objects it works with.
class ClosedServiceTest : public ::testing::Test {
 protected:
  FakeRunner runner{outcome_of(Reason::Ok)};
  TargetStore targets;
  ExporterMetrics metrics{"0.2.0"};
  ProbeHistory history{10};
  ExporterService service{ServiceConfig{{5, 1, false}, 4, 10}, runner, targets, metrics, history};
};

TEST_F(ClosedServiceTest, AdHocWithoutTheOptionIsForbidden) {
  // The same request gets a 200 from the open service in RefusalsAreCountedByWhyAndNeverProbe, so
  // the option alone decides the answer.
  const HttpReply reply = answer_of(service, {{"target", "127.0.0.1:1"}, {"dest", test_dest(2)}});
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(reply.body, "ad-hoc targets are not allowed (see --allow-ad-hoc)\n");
  EXPECT_TRUE(runner.requests().empty());
  const auto text = parse_metric_text(service.metrics().body);
  EXPECT_EQ(
      text.find("curve_probe_exporter_requests_rejected_total")->value({{"why", "forbidden"}}), 1);
}

TEST(StatusPage, EscapesEveryTextFromOutside) {
  // Holds all five characters that HTML gives a meaning to: both angle brackets, the ampersand and
  // the two kinds of quote. It reaches the page twice, through the target list and through a
  // history record.
  const std::string name = "<script>alert('x')</script>&\"";
  const auto targets = read_targets("pool.txt", test_dest(1) + " 127.0.0.1 9702 " + name + "\n");
  ASSERT_TRUE(targets.has_value());
  const TargetList list(targets.value());
  // The epoch gives a known time to look for in the page, and 2'500'000 microseconds must be shown
  // as 2500.000 milliseconds.
  const std::vector<ProbeRecord> recent = {
      {std::chrono::system_clock::time_point{}, name, false, Reason::NoReply, 2'500'000}};
  const std::string page = render_status_page(list, recent, {"v<1>", true, 10});
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("alert('x')"), std::string::npos);
  const std::string shown = "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;&quot;";
  EXPECT_NE(page.find("<td>" + shown + "</td>"), std::string::npos);
  EXPECT_NE(page.find("<td>1970-01-01 00:00:00 UTC</td><td>" + shown +
                      "</td><td>no_reply</td><td>2500.000</td>"),
            std::string::npos);
  // In a link the name is percent-encoded, which leaves nothing in it for HTML to escape. Only the
  // ampersand that joins the debug parameter is then written as an entity.
  const std::string link = "/probe?target=%3Cscript%3Ealert%28%27x%27%29%3C%2Fscript%3E%26%22";
  EXPECT_NE(page.find("<a href=\"" + link + "\">probe</a>"), std::string::npos);
  EXPECT_NE(page.find("<a href=\"" + link + "&amp;debug=true\">debug</a>"), std::string::npos);
  EXPECT_NE(page.find("<p>v&lt;1&gt;</p>"), std::string::npos);
}

}  // namespace
}  // namespace curve_probe::exporter
