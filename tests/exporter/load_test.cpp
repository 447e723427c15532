// The exporter under load on loopback, bounded in count and time: a burst beyond --max-probes,
// scrapes of a peer that declares a huge frame, ten thousand probes one after another with
// descriptors and memory flat, a burst of requests beyond the connection cap all answered, and a
// new scrape served while hundreds of connections sit idle.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "exporter_process.hpp"
#include "hostile_peer.hpp"
#include "node/local_node.hpp"
#include "prometheus_text.hpp"
#include "raw_client.hpp"
#include "started_node.hpp"
#include "wait_until.hpp"

namespace curve_probe::exporter {
namespace {

using namespace std::chrono_literals;
using testing::open_descriptors;
using testing::parse_metric_text;

// A memory figure of `pid` ("VmRSS", "VmHWM") in kB; 0 once the process is gone.
std::size_t resident_kb(pid_t pid, std::string_view figure) {
  return testing::memory_figure(pid, figure).value_or(0) / 1024;
}

// The exporter under test is built as this test is.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool UNDER_ADDRESS_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool UNDER_ADDRESS_SANITIZER = true;
#else
constexpr bool UNDER_ADDRESS_SANITIZER = false;
#endif
#else
constexpr bool UNDER_ADDRESS_SANITIZER = false;
#endif

// The reason of a /probe answer's body.
std::string reason_of(const std::string& body) {
  return testing::probe_reason(parse_metric_text(body));
}

std::string node_line(const node::LocalNode& node, const std::string& name) {
  return node.dest() + " 127.0.0.1 " + std::to_string(node.port()) + " " + name + "\n";
}

TEST(Load, ABurstBeyondMaxProbesGets503AndTheRestOneWait) {
  constexpr int REQUESTS = 200;
  constexpr std::size_t MAX_PROBES = 150;
  // Silent nodes and silent TCP peers, so that every probe waits its whole timeout.
  node::NodeConfig silent;
  silent.mode = node::ReplyMode::Silent;
  std::vector<std::unique_ptr<node::LocalNode>> nodes;
  std::vector<std::unique_ptr<testing::SilentTcpPeer>> peers;
  std::string pool;
  for (int i = 0; i < 2; ++i) {
    nodes.push_back(std::make_unique<node::LocalNode>(testing::started_node(silent)));
    pool += node_line(*nodes.back(), "node" + std::to_string(i));
    peers.push_back(std::make_unique<testing::SilentTcpPeer>());
    pool += nodes.front()->dest() + " 127.0.0.1 " + std::to_string(peers.back()->port()) + " peer" +
            std::to_string(i) + "\n";
  }
  const std::string names[] = {"node0", "peer0", "node1", "peer1"};
  const TempFile file(pool);
  ExporterProcess exporter({"--targets", file.path(), "--max-probes", std::to_string(MAX_PROBES)});

  std::vector<HttpAnswer> answers(REQUESTS);
  std::latch go(REQUESTS);
  const auto started = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> clients;
    clients.reserve(REQUESTS);
    for (int i = 0; i < REQUESTS; ++i) {
      clients.emplace_back([&, i] {
        go.arrive_and_wait();
        answers[static_cast<std::size_t>(i)] =
            exporter.get("/probe?target=" + names[i % 4] + "&timeout=2");
      });
    }
  }
  const auto took = std::chrono::steady_clock::now() - started;

  std::size_t probed = 0;
  std::size_t refused = 0;
  for (const HttpAnswer& answer : answers) {
    if (answer.status == 200) {
      ++probed;
      const std::string reason = reason_of(answer.body);
      EXPECT_TRUE(reason == "no_reply" || reason == "no_handshake") << reason;
    } else {
      ASSERT_EQ(answer.status, 503) << answer.body;
      EXPECT_EQ(answer.body, "too many probes in flight (--max-probes 150); try again later\n");
      ++refused;
    }
  }
  EXPECT_LE(probed, MAX_PROBES);
  EXPECT_GE(refused, REQUESTS - MAX_PROBES);
  // One 2 s wait for all, not one after another (which would take 300 s); generous.
  EXPECT_LT(took, 60s);
  const auto own = parse_metric_text(exporter.get("/metrics").body);
  EXPECT_EQ(
      own.find("curve_probe_exporter_requests_rejected_total")->value({{"why", "overloaded"}}),
      static_cast<double>(refused));
  EXPECT_EQ(own.find("curve_probe_exporter_probes_total")->value({{"result", "failure"}}),
            static_cast<double>(probed));
}

TEST(Load, FourScrapesOfAPeerThatDeclaresAHugeFrameLeaveTheExporterSmall) {
  constexpr int SCRAPES = 4;
  constexpr std::uint64_t MIB = std::uint64_t{1} << 20U;
  // 256 MiB of a declared 1 GiB on each connection, as fast as they are taken.
  const testing::HugeFramePeer peer(1024 * MIB, 256 * MIB);
  // A sanitizer build's own needs included, far below what the peer sends each probe.
  constexpr std::size_t MOST_PEAK_KB = std::size_t{128} * 1024;
  const TempFile file("HGXhgEppkTimn6Q1sGGnps59SocYN3ZeBv89sk5Ceq96 127.0.0.1 " +
                      std::to_string(peer.port()) + " greeter\n");
  ExporterProcess exporter({"--targets", file.path()});
  std::vector<std::string> reasons(SCRAPES);
  std::vector<std::thread> scrapes;
  scrapes.reserve(SCRAPES);
  for (int i = 0; i < SCRAPES; ++i) {
    scrapes.emplace_back([&, i] {
      reasons[static_cast<std::size_t>(i)] =
          reason_of(exporter.get("/probe?target=greeter&timeout=5").body);
    });
  }
  for (std::thread& scrape : scrapes) scrape.join();
  for (const std::string& reason : reasons) EXPECT_EQ(reason, "bad_reply");
  EXPECT_GE(peer.connection_count(), static_cast<std::size_t>(SCRAPES));
  const std::size_t peak = resident_kb(exporter.process().pid(), "VmHWM");
  EXPECT_GT(peak, 0U);
  EXPECT_LT(peak, MOST_PEAK_KB) << "peak resident memory: " << peak / 1024 << " MiB";
  EXPECT_LT(peer.most_taken(), 256 * MIB) << "a probe took in the whole frame it was sent";
}

TEST(Load, TenThousandProbesOneAfterAnotherLeaveDescriptorsAndMemoryFlat) {
  constexpr int WARM_UP = 500;
  constexpr int PROBES = 10'000;
  const node::LocalNode node = testing::started_node();
  const TempFile file(node_line(node, "answering"));
  ExporterProcess exporter({"--targets", file.path()});
  const pid_t pid = exporter.process().pid();

  httplib::Client client("127.0.0.1", exporter.port());
  client.set_keep_alive(true);
  client.set_read_timeout(30s);
  int answered = 0;
  auto probe = [&] {
    const auto result = client.Get("/probe?target=answering");
    if (result && result->status == 200 && reason_of(result->body) == "ok") ++answered;
  };
  for (int i = 0; i < WARM_UP; ++i) probe();
  const std::size_t fds_before = open_descriptors(pid);
  const std::size_t rss_before = resident_kb(pid, "VmRSS");
  for (int i = 0; i < PROBES; ++i) probe();
  const std::size_t fds_after = open_descriptors(pid);
  const std::size_t rss_after = resident_kb(pid, "VmRSS");

  EXPECT_EQ(answered, WARM_UP + PROBES);
  EXPECT_GT(fds_before, 0U);
  EXPECT_LE(fds_after, fds_before + 4) << fds_before << " -> " << fds_after;
  // Generous: allocator noise, never growth per probe (10,000 probes of even 1 kB each would
  // show as 10 MB). AddressSanitizer's quarantine holds on to freed memory, so there only the
  // descriptors tell.
  if (!UNDER_ADDRESS_SANITIZER) {
    EXPECT_LE(rss_after, rss_before + 8 * std::size_t{1024})
        << rss_before << " kB -> " << rss_after << " kB";
  }
}

TEST(Load, ABurstBeyondTheConnectionCapLeavesNoRequestUnanswered) {
  // Beyond the exporter's 1024 connections, every one with a whole request sent before any
  // answer is read.
  constexpr std::size_t CLIENTS = 1200;
  ExporterProcess exporter({"--allow-ad-hoc"});
  std::vector<std::unique_ptr<RawClient>> clients;
  clients.reserve(CLIENTS);
  for (std::size_t i = 0; i < CLIENTS; ++i) {
    clients.push_back(std::make_unique<RawClient>(exporter.port()));
    ASSERT_TRUE(
        clients.back()->send("GET /-/healthy HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  }
  std::size_t unanswered = 0;
  std::size_t healthy = 0;
  for (const auto& client : clients) {
    bool closed = false;
    const std::string answer = client->read_until_closed(30s, closed);
    const int status = status_of(answer);
    if (status == 200) ++healthy;
    if (status != 200 && status != 503) ++unanswered;
  }
  EXPECT_EQ(unanswered, 0U);
  EXPECT_GE(healthy, CLIENTS / 2);
}

TEST(Load, FiveHundredIdleConnectionsDoNotStopANewScrape) {
  constexpr std::size_t IDLE = 500;
  const node::LocalNode node = testing::started_node();
  const TempFile file(node_line(node, "answering"));
  // Fewer workers than idle connections: were each idle connection holding one, the scrape
  // would wait for the idle time-out (60 s) and its client give up first.
  ExporterProcess exporter({"--targets", file.path(), "--max-probes", "16"});
  const pid_t pid = exporter.process().pid();
  // The first probe starts libzmq's threads, with descriptors of their own.
  ASSERT_EQ(reason_of(exporter.get("/probe?target=answering").body), "ok");
  const std::size_t fds_before = open_descriptors(pid);
  {
    std::vector<std::unique_ptr<RawClient>> idle;
    for (std::size_t i = 0; i < IDLE; ++i)
      idle.push_back(std::make_unique<RawClient>(exporter.port()));
    // Half of them with half a request, the way a slow client sends it.
    for (std::size_t i = 0; i < IDLE; i += 2) (void)idle[i]->send("GET /probe?target=ans");
    // The exporter holds them all (those with half a request until its 10 s for a request run
    // out, which a slow machine may reach first; the idle ones for 60 s).
    EXPECT_TRUE(testing::wait_until([&] { return open_descriptors(pid) >= fds_before + IDLE / 2; },
                                    30s, 10ms));

    const HttpAnswer answer = http_get(exporter.port(), "/probe?target=answering", {}, 20s);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(reason_of(answer.body), "ok");
  }
  // Closed by their clients, they are gone on the exporter's side too.
  EXPECT_TRUE(
      testing::wait_until([&] { return open_descriptors(pid) <= fds_before + 4; }, 30s, 10ms));
}

}  // namespace
}  // namespace curve_probe::exporter
