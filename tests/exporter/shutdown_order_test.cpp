// The exporter's stop with a probe in flight: the engines end first, so the probe's answer still
// reaches its client through the server, and nothing answers into a server that has gone.
#include "exporter/shutdown_order.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "node/local_node.hpp"
#include "probe/engine/reason.hpp"
#include "raw_client.hpp"
#include "started_node.hpp"

namespace curve_probe::exporter {
namespace {

using namespace std::chrono_literals;

constexpr auto AMPLE = 20s;

TEST(ShutdownOrder, AProbeInFlightIsAnsweredBeforeTheServerStops) {
  // A node that holds its answer far beyond the test: the probe is in flight when the stop comes.
  node::NodeConfig slow;
  slow.mode = node::ReplyMode::Delayed;
  slow.delay = 60s;
  const node::LocalNode node = testing::started_node(slow);

  EngineRunner runner(EngineOptions{8, 1}, 1);
  HttpServer server;
  std::mutex mutex;
  std::condition_variable changed;
  bool probing = false;
  server.get("/probe", [&](const HttpRequest& request, const HttpServer::Answer& answer) {
    ProbeRequest probe;
    probe.target = {node.dest(), "127.0.0.1", std::to_string(node.port()), std::nullopt};
    probe.settings.timeout = 60;
    probe.settings.tries_count = 1;
    runner.start(std::move(probe), std::nullopt, request.client_fd,
                 [answer](std::optional<ProbeResult> result) {
                   answer(HttpReply{200, "text/plain",
                                    result ? std::string(reason_code(result->outcome.reason)) + "\n"
                                           : "gone\n"});
                 });
    const std::lock_guard lock(mutex);
    probing = true;
    changed.notify_all();
  });
  ShutdownOrder order(server, runner);
  const std::uint16_t port = server.listen("127.0.0.1", 0).value();

  const RawClient client(port);
  ASSERT_TRUE(client.send("GET /probe HTTP/1.1\r\nHost: x\r\n\r\n"));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, AMPLE, [&] { return probing; }));
  }
  EXPECT_TRUE(order.stop("a test's stop"));
  bool closed = false;
  const std::string answer = client.read_until_closed(AMPLE, closed);
  EXPECT_EQ(status_of(answer), 200) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\n" + std::string(reason_code(Reason::Interrupted)) + "\n"))
      << answer;
  EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
  EXPECT_TRUE(closed);
  EXPECT_EQ(server.open_connections(), 0U);
  EXPECT_TRUE(order.stop("again"));
}

}  // namespace
}  // namespace curve_probe::exporter
