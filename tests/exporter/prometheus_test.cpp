// A real Prometheus scraping the exporter the way its users set it up: the targets relabelled
// into the target parameter and the instance label, the exporter as the address. After a few
// scrapes its query API has probe_success 1 for the answering node, 0 for the silent one, and
// the silent one's reason.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "exporter_process.hpp"
#include "json_document.hpp"
#include "node/local_node.hpp"
#include "test_pki.hpp"

namespace curve_probe::exporter {
namespace {

using namespace std::chrono_literals;

constexpr const char* PROMETHEUS = "/usr/bin/prometheus";
// Generous: scrapes come every second, so a few seconds suffice on any machine.
constexpr auto PATIENCE = 90s;

// A loopback port that was free a moment ago.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("no free loopback port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// `job_extra`: more settings of the job (authentication, TLS), each line indented by four.
std::string scrape_config(std::uint16_t exporter_port, const std::string& job_extra = "") {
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

// A folder of its own, removed with everything in it.
struct TempFolder {
  TempFolder() {
    std::string pattern = "/tmp/curve-probe-prometheus-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::string path;
};

// The instant vector of `query`, by instance label: each series's labels and value.
std::map<std::string, std::pair<std::map<std::string, std::string>, std::string>> query(
    std::uint16_t port, const std::string& promql) {
  std::map<std::string, std::pair<std::map<std::string, std::string>, std::string>> series;
  const HttpAnswer answer =
      http_get(port, "/api/v1/query?query=" + httplib::detail::encode_query_param(promql), {}, 10s);
  if (answer.status != 200) return series;
  const auto json = testing::parse_json_document(answer.body);
  if (json.at("status") != "success") return series;
  for (const auto& item : json.at("data").at("result")) {
    std::map<std::string, std::string> labels;
    for (const auto& [name, value] : item.at("metric").items()) {
      labels[name] = value.get<std::string>();
    }
    series[labels["instance"]] = {labels, item.at("value").at(1).get<std::string>()};
  }
  return series;
}

TEST(Prometheus, ScrapesTheExporterWithTheUsualRelabelling) {
  if (::access(PROMETHEUS, X_OK) != 0) {
    GTEST_SKIP() << PROMETHEUS << " is not installed (Debian package prometheus)";
  }
  const node::LocalNode answering;
  node::NodeConfig silent_config;
  silent_config.mode = node::ReplyMode::Silent;
  const node::LocalNode silent(silent_config);
  const TempFile targets(answering.dest() + " 127.0.0.1 " + std::to_string(answering.port()) +
                         " answering\n" + silent.dest() + " 127.0.0.1 " +
                         std::to_string(silent.port()) + " silent\n");
  ExporterProcess exporter({"--targets", targets.path()});

  const TempFolder folder;
  const std::string config = folder.path + "/prometheus.yml";
  std::ofstream(config) << scrape_config(exporter.port());
  const std::uint16_t port = free_port();
  const std::string log = folder.path + "/prometheus.log";
  testing::ChildProcess prometheus(
      "/bin/sh",
      {"-c", std::string("exec ") + PROMETHEUS + " --config.file=" + config +
                 " --storage.tsdb.path=" + folder.path + "/data" +
                 " --web.listen-address=127.0.0.1:" + std::to_string(port) + " >" + log + " 2>&1"});
  auto log_text = [&log] {
    std::ifstream file(log);
    return std::string(std::istreambuf_iterator<char>(file), {});
  };

  const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  decltype(query(0, "")) success;
  decltype(query(0, "")) reasons;
  while (std::chrono::steady_clock::now() < deadline) {
    success = query(port, "probe_success");
    reasons = query(port, "probe_curve_reason_info");
    if (success.size() == 2 && reasons.size() == 2) break;
    std::this_thread::sleep_for(500ms);
  }
  ASSERT_EQ(success.size(), 2U) << log_text();
  EXPECT_EQ(success["answering"].second, "1");
  EXPECT_EQ(success["silent"].second, "0");
  EXPECT_EQ(success["silent"].first.at("job"), "curve");
  ASSERT_EQ(reasons.size(), 2U) << log_text();
  EXPECT_EQ(reasons["answering"].first.at("reason"), "ok");
  // The scrape's 1 s time-out cut the silent probe at half a second: no reply by then.
  EXPECT_EQ(reasons["silent"].first.at("reason"), "no_reply");
  EXPECT_EQ(reasons["silent"].second, "1");
  // Prometheus adds `up` itself; the exporter sends none, nor scrape_ series of its own.
  const auto up = query(port, "up");
  EXPECT_EQ(up.at("answering").second, "1");
  EXPECT_EQ(up.at("silent").second, "1");
}

// Prometheus asks with the user's name and password, as its basic_auth setting sends them.
TEST(Prometheus, ScrapesTheExporterWithBasicAuthentication) {
  if (::access(PROMETHEUS, X_OK) != 0) {
    GTEST_SKIP() << PROMETHEUS << " is not installed (Debian package prometheus)";
  }
  const node::LocalNode answering;
  const TempFile targets(answering.dest() + " 127.0.0.1 " + std::to_string(answering.port()) +
                         " answering\n");
  const TempFolder folder;
  const std::string web_config = folder.path + "/web.yml";
  std::ofstream(web_config) << "basic_auth_users:\n  prometheus: "
                            << testing::bcrypt_hash_of("scrape") << "\n";
  ExporterProcess exporter({"--targets", targets.path(), "--web.config.file", web_config});
  EXPECT_EQ(exporter.get("/probe?target=answering").status, 401);

  const std::string config = folder.path + "/prometheus.yml";
  std::ofstream(config) << scrape_config(exporter.port(),
                                         "    basic_auth:\n"
                                         "      username: prometheus\n"
                                         "      password: scrape\n");
  const std::uint16_t port = free_port();
  const std::string log = folder.path + "/prometheus.log";
  testing::ChildProcess prometheus(
      "/bin/sh",
      {"-c", std::string("exec ") + PROMETHEUS + " --config.file=" + config +
                 " --storage.tsdb.path=" + folder.path + "/data" +
                 " --web.listen-address=127.0.0.1:" + std::to_string(port) + " >" + log + " 2>&1"});
  const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  decltype(query(0, "")) success;
  while (std::chrono::steady_clock::now() < deadline) {
    success = query(port, "probe_success");
    if (!success.empty()) break;
    std::this_thread::sleep_for(500ms);
  }
  std::ifstream log_file(log);
  ASSERT_EQ(success.size(), 1U) << std::string(std::istreambuf_iterator<char>(log_file), {});
  EXPECT_EQ(success["answering"].second, "1");
}

}  // namespace
}  // namespace curve_probe::exporter
