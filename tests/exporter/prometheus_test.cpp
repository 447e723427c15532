// A real Prometheus scraping the exporter the way its users set it up: the targets relabelled
// into the target parameter and the instance label, the exporter as the address. After a few
// scrapes its query API has probe_success 1 for the answering node, 0 for the silent one, and
// the silent one's reason. With the targets from the exporter's /sd, the job follows the
// targets file through a SIGHUP, and the answering node's pool ledger reaches the query API.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "exporter_process.hpp"
#include "free_port.hpp"
#include "node/local_node.hpp"
#include "node/node_ledger.hpp"
#include "prometheus_server.hpp"
#include "scratch_folder.hpp"
#include "started_node.hpp"
#include "test_pki.hpp"
#include "tls_exporter.hpp"

namespace curve_probe::exporter {
namespace {

using namespace std::chrono_literals;

using testing::free_port;
using testing::PrometheusServer;
using Series = PrometheusServer::Series;

// `job_extra`: more settings of the job (authentication, TLS), each line indented by four.
std::string scrape_config(std::uint16_t exporter_port, const std::string& job_extra = "") {
  // The relabel rules run in order. For the target "silent", the first copies the name into the
  // URL parameter, the second into the instance label, and the last puts the exporter's address in
  // its place, so the scrape asks /probe?target=silent on 127.0.0.1. With the last rule first, the
  // name would be lost and both series would carry the exporter's address as their instance.
  return "global:\n"
         "  scrape_interval: 1s\n"
         "  scrape_timeout: 1s\n"
         "scrape_configs:\n"
         "  - job_name: curve\n"
         "    metrics_path: /probe\n" +
         job_extra +
         "    static_configs:\n"
         "      - targets: [answering, silent]\n"
         "    relabel_configs:\n"
         "      - source_labels: [__address__]\n"
         "        target_label: __param_target\n"
         "      - source_labels: [__param_target]\n"
         "        target_label: instance\n"
         "      - target_label: __address__\n"
         "        replacement: 127.0.0.1:" +
         std::to_string(exporter_port) + "\n";
}

TEST(Prometheus, ScrapesTheExporterWithTheUsualRelabelling) {
  if (!PrometheusServer::installed()) {
    GTEST_SKIP() << PrometheusServer::PROGRAM << " is not installed (Debian package prometheus)";
  }
  const node::LocalNode answering = testing::started_node();
  node::NodeConfig silent_config;
  silent_config.mode = node::ReplyMode::Silent;
  const node::LocalNode silent = testing::started_node(silent_config);
  const TempFile targets(answering.dest() + " 127.0.0.1 " + std::to_string(answering.port()) +
                         " answering\n" + silent.dest() + " 127.0.0.1 " +
                         std::to_string(silent.port()) + " silent\n");
  ExporterProcess exporter({"--targets", targets.path()});

  const PrometheusServer prometheus(scrape_config(exporter.port()));
  auto success = prometheus.query_until_count("probe_success", 2);
  auto reasons = prometheus.query_until_count("probe_curve_reason_info", 2);
  ASSERT_EQ(success.size(), 2U) << prometheus.log();
  EXPECT_EQ(success["answering"].second, "1");
  EXPECT_EQ(success["silent"].second, "0");
  EXPECT_EQ(success["silent"].first.at("job"), "curve");
  ASSERT_EQ(reasons.size(), 2U) << prometheus.log();
  EXPECT_EQ(reasons["answering"].first.at("reason"), "ok");
  // The scrape's 1 s time-out cut the silent probe at half a second: no reply by then.
  EXPECT_EQ(reasons["silent"].first.at("reason"), "no_reply");
  EXPECT_EQ(reasons["silent"].second, "1");
  // Prometheus adds `up` itself; the exporter sends none, nor scrape_ series of its own.
  const auto up = prometheus.query("up");
  EXPECT_EQ(up.at("answering").second, "1");
  EXPECT_EQ(up.at("silent").second, "1");
}

// The targets from the exporter's /sd, each with its node's address kept as a label.
std::string service_discovery_config(std::uint16_t exporter_port) {
  const std::string exporter = "127.0.0.1:" + std::to_string(exporter_port);
  // Prometheus drops labels that begin with __meta_ once relabelling is done, so the node's
  // address survives because a rule copies it into node_address. As with the static targets, the
  // rule that overwrites __address__ has to come last.
  return "global:\n"
         "  scrape_interval: 1s\n"
         "  scrape_timeout: 1s\n"
         "scrape_configs:\n"
         "  - job_name: curve\n"
         "    metrics_path: /probe\n"
         "    http_sd_configs:\n"
         "      - url: http://" +
         exporter +
         "/sd\n"
         "        refresh_interval: 1s\n"
         "    relabel_configs:\n"
         "      - source_labels: [__address__]\n"
         "        target_label: __param_target\n"
         "      - source_labels: [__param_target]\n"
         "        target_label: instance\n"
         "      - source_labels: [__meta_curve_probe_address]\n"
         "        target_label: node_address\n"
         "      - target_label: __address__\n"
         "        replacement: " +
         exporter + "\n";
}

TEST(Prometheus, TakesItsTargetsFromTheExportersServiceDiscovery) {
  if (!PrometheusServer::installed()) {
    GTEST_SKIP() << PrometheusServer::PROGRAM << " is not installed (Debian package prometheus)";
  }
  node::NodeConfig validator_config;
  const std::vector<std::string> transactions = {R"({"txn":1})", R"({"txn":2})", R"({"txn":3})"};
  validator_config.ledger = node::ledger_of(transactions);
  const std::string root = validator_config.ledger->root;
  const node::LocalNode answering = testing::started_node(validator_config);
  node::NodeConfig silent_config;
  silent_config.mode = node::ReplyMode::Silent;
  const node::LocalNode silent = testing::started_node(silent_config);
  auto line_of = [](const node::LocalNode& node, const std::string& name) {
    return node.dest() + " 127.0.0.1 " + std::to_string(node.port()) + " " + name + "\n";
  };
  const TempFile targets(line_of(answering, "answering") + line_of(silent, "silent"));
  ExporterProcess exporter({"--targets", targets.path()});

  const PrometheusServer prometheus(service_discovery_config(exporter.port()));
  // probe_success by instance once it holds exactly `instances`, or as it last was.
  auto success_of = [&prometheus](const std::set<std::string>& instances) {
    return prometheus.query_until("probe_success", [&instances](const Series& success) {
      std::set<std::string> seen;
      for (const auto& [instance, series] : success) seen.insert(instance);
      return seen == instances;
    });
  };

  auto success = success_of({"answering", "silent"});
  ASSERT_EQ(success.size(), 2U) << prometheus.log();
  EXPECT_EQ(success["answering"].second, "1");
  EXPECT_EQ(success["silent"].second, "0");
  EXPECT_EQ(success["answering"].first.at("job"), "curve");
  EXPECT_EQ(success["answering"].first.at("node_address"),
            "127.0.0.1:" + std::to_string(answering.port()));
  EXPECT_EQ(success["silent"].first.at("node_address"),
            "127.0.0.1:" + std::to_string(silent.port()));
  // The same scrape gave the answering node's ledger; the silent one has none.
  auto ledger = prometheus.query("probe_curve_ledger_size");
  ASSERT_EQ(ledger.size(), 1U) << prometheus.log();
  EXPECT_EQ(ledger["answering"].second, "3");
  auto roots = prometheus.query("probe_curve_ledger_root_info");
  ASSERT_EQ(roots.size(), 1U) << prometheus.log();
  EXPECT_EQ(roots["answering"].first.at("root"), root);

  // The silent node leaves the pool; the answering one comes in under a second name too, and a
  // line without a name is named by its address, which Prometheus takes as a target all the same.
  const std::string closed_port = std::to_string(free_port());
  targets.write(line_of(answering, "answering") + line_of(answering, "again") + answering.dest() +
                " ::1 " + closed_port + "\n");
  ::kill(exporter.process().pid(), SIGHUP);
  ASSERT_EQ(exporter.process().line_starting("curve-probe-exporter: SIGHUP: ", 30s),
            "3 targets read from " + targets.path());
  const std::string unnamed = "::1:" + closed_port;
  success = success_of({"answering", "again", unnamed});
  ASSERT_EQ(success.size(), 3U) << prometheus.log();
  EXPECT_EQ(success["again"].second, "1");
  EXPECT_EQ(success["again"].first.at("node_address"),
            "127.0.0.1:" + std::to_string(answering.port()));
  EXPECT_EQ(success[unnamed].second, "0");
  EXPECT_EQ(success[unnamed].first.at("node_address"), "[::1]:" + closed_port);
}

// The shipped prometheus-sd.yml and curve-rules.yml as they are (but for the exporter's address,
// the rules' path and shorter intervals): the curve_node job probes each validator's node port
// from /sd?stack=node, and the node-port and consensus alerts come up from what it scraped.
TEST(Prometheus, ProbesTheNodePortsOfTheShippedConfigurationAndAlerts) {
  if (!PrometheusServer::installed()) {
    GTEST_SKIP() << PrometheusServer::PROGRAM << " is not installed (Debian package prometheus)";
  }
  node::NodeConfig client_config;
  client_config.seed = std::array<std::uint8_t, 32>{7};
  node::NodeConfig node_config = client_config;
  node_config.refuse_clients = true;  // admits validators only, none of which is the probe
  const node::LocalNode client_port = testing::started_node(client_config);
  const node::LocalNode node_port = testing::started_node(node_config);
  const node::LocalNode other = testing::started_node();  // Node2's dest; nothing serves its ports
  const std::string closed = std::to_string(free_port());
  auto transaction = [](const std::string& alias, const std::string& dest,
                        const std::string& client, const std::string& node) {
    return R"({"txn":{"data":{"data":{"alias":")" + alias +
           R"(","client_ip":"127.0.0.1","client_port":)" + client +
           R"(,"node_ip":"127.0.0.1","node_port":)" + node +
           R"(,"services":["VALIDATOR"]},"dest":")" + dest + R"("},"type":"0"}})" + "\n";
  };
  const TempFile genesis(transaction("Node1", client_port.dest(),
                                     std::to_string(client_port.port()),
                                     std::to_string(node_port.port())) +
                         transaction("Node2", other.dest(), closed, closed));
  ExporterProcess exporter({"--genesis", genesis.path()});

  std::ifstream shipped(std::string(CURVE_PROBE_SOURCE_DIR) +
                        "/packaging/examples/prometheus-sd.yml");
  std::string config_text(std::istreambuf_iterator<char>(shipped), {});
  const std::pair<std::string, std::string> replaced[] = {
      {"127.0.0.1:9753", "127.0.0.1:" + std::to_string(exporter.port())},
      {"  - curve-rules.yml",
       "  - " + std::string(CURVE_PROBE_SOURCE_DIR) + "/packaging/examples/curve-rules.yml"},
      {"scrape_interval: 60s", "scrape_interval: 1s"},
      {"scrape_timeout: 10s", "scrape_timeout: 1s"},
      {"refresh_interval: 60s", "refresh_interval: 1s"}};
  for (const auto& [from, to] : replaced) {
    for (auto at = config_text.find(from); at != std::string::npos;
         at = config_text.find(from, at + to.size())) {
      config_text.replace(at, from.size(), to);
    }
  }
  const PrometheusServer prometheus("global:\n  evaluation_interval: 1s\n" + config_text);
  // The answer to `promql` once it holds `count` series, or as it last was.
  auto series_of = [&prometheus](const std::string& promql, std::size_t count) {
    return prometheus.query_until_count(promql, count);
  };

  auto success = series_of(R"(probe_success{job="curve_node"})", 2);
  ASSERT_EQ(success.size(), 2U) << prometheus.log();
  EXPECT_EQ(success["Node1"].second, "1") << "refused after proving its key: validators only";
  EXPECT_EQ(success["Node2"].second, "0");
  EXPECT_EQ(success["Node1"].first.at("node_address"),
            "127.0.0.1:" + std::to_string(node_port.port()));
  const auto admits = series_of(R"(probe_curve_node_stack_info{job="curve_node"})", 1);
  ASSERT_EQ(admits.size(), 1U) << prometheus.log();
  EXPECT_EQ(admits.at("Node1").first.at("admits"), "validators_only");
  // The alerts wait out their `for`, pending meanwhile.
  const auto failing = series_of(R"(ALERTS{alertname="CurveNodePortFailing"})", 1);
  ASSERT_EQ(failing.size(), 1U) << prometheus.log();
  EXPECT_EQ(failing.begin()->first, "Node2");
  const auto lost = series_of(R"(ALERTS{alertname="CurvePoolConsensusLost", job="curve_node"})", 1);
  EXPECT_EQ(lost.size(), 1U) << "two validators tolerate no failure";
  EXPECT_TRUE(series_of(R"(ALERTS{alertname="CurveKeyOrAuthMismatch"})", 0).empty())
      << "a node port's refusal is no mismatch";
}

// Prometheus asks with the user's name and password, as its basic_auth setting sends them.
TEST(Prometheus, ScrapesTheExporterWithBasicAuthentication) {
  if (!PrometheusServer::installed()) {
    GTEST_SKIP() << PrometheusServer::PROGRAM << " is not installed (Debian package prometheus)";
  }
  const node::LocalNode answering = testing::started_node();
  const TempFile targets(answering.dest() + " 127.0.0.1 " + std::to_string(answering.port()) +
                         " answering\n");
  const testing::ScratchFolder folder;
  const std::string web_config = folder.file(
      "web.yml", "basic_auth_users:\n  prometheus: " + testing::bcrypt_hash_of("scrape") + "\n");
  ExporterProcess exporter({"--targets", targets.path(), "--web.config.file", web_config});
  EXPECT_EQ(exporter.get("/probe?target=answering").status, 401);

  const PrometheusServer prometheus(scrape_config(exporter.port(),
                                                  "    basic_auth:\n"
                                                  "      username: prometheus\n"
                                                  "      password: scrape\n"));
  auto success =
      prometheus.query_until("probe_success", [](const Series& found) { return !found.empty(); });
  ASSERT_EQ(success.size(), 1U) << prometheus.log();
  EXPECT_EQ(success["answering"].second, "1");
}

// Over HTTPS: Prometheus checks the exporter's certificate against the CA and sends the user's
// password, as scheme: https, tls_config and basic_auth make it.
TEST(Prometheus, ScrapesTheExporterOverHttpsWithBasicAuthentication) {
  if (!PrometheusServer::installed()) {
    GTEST_SKIP() << PrometheusServer::PROGRAM << " is not installed (Debian package prometheus)";
  }
  const testing::TestPki pki;
  const node::LocalNode answering = testing::started_node();
  const TempFile targets(answering.dest() + " 127.0.0.1 " + std::to_string(answering.port()) +
                         " answering\n");
  const std::string web_config = (pki.folder() / "web.yml").string();
  std::ofstream(web_config) << "tls_server_config:\n  cert_file: server.crt\n"
                               "  key_file: server.key\nbasic_auth_users:\n  prometheus: "
                            << testing::bcrypt_hash_of("scrape") << "\n";
  TlsExporter exporter(web_config, {"--targets", targets.path()});
  ASSERT_TRUE(exporter.refusal().empty()) << exporter.refusal();

  const PrometheusServer prometheus(scrape_config(exporter.port(),
                                                  "    scheme: https\n"
                                                  "    tls_config:\n"
                                                  "      ca_file: " +
                                                      pki.file("ca.crt").string() +
                                                      "\n"
                                                      "    basic_auth:\n"
                                                      "      username: prometheus\n"
                                                      "      password: scrape\n"));
  auto success =
      prometheus.query_until("probe_success", [](const Series& found) { return !found.empty(); });
  ASSERT_EQ(success.size(), 1U) << prometheus.log();
  EXPECT_EQ(success["answering"].second, "1");
}

}  // namespace
}  // namespace curve_probe::exporter
