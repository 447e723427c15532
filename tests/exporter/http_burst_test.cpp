// The HTTP server in a burst of connections beyond its cap: every complete request gets an
// answer, served or refused with 503, never a close without one.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "exporter/http_server.hpp"
#include "raw_client.hpp"

namespace curve_probe::exporter {
namespace {

using namespace std::chrono_literals;

TEST(HttpBurst, EveryCompleteRequestBeyondTheCapIsAnswered) {
  constexpr std::size_t CAP = 64;
  constexpr std::size_t CLIENTS = 6 * CAP;
  HttpLimits limits;
  limits.served_connections = CAP;
  HttpServer server(limits);
  server.get("/hello", [](const HttpRequest&, const HttpServer::Answer& answer) {
    answer(HttpReply{200, "text/plain", "hello\n"});
  });
  const std::uint16_t port = server.listen("127.0.0.1", 0).value();

  // All connected and sent before any answer is read: the server meets them in one burst.
  std::vector<std::unique_ptr<RawClient>> clients;
  clients.reserve(CLIENTS);
  for (std::size_t i = 0; i < CLIENTS; ++i) {
    clients.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(
        clients.back()->send("GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  }
  std::size_t served = 0;
  std::size_t refused = 0;
  for (std::size_t i = 0; i < CLIENTS; ++i) {
    SCOPED_TRACE(i);
    bool closed = false;
    const std::string answer = clients[i]->read_until_closed(20s, closed);
    EXPECT_TRUE(closed);
    const int status = status_of(answer);
    if (status == 200) {
      ++served;
    } else {
      ASSERT_EQ(status, 503) << "closed with no answer: \"" << answer << "\"";
      EXPECT_NE(answer.find("too many connections"), std::string::npos) << answer;
      ++refused;
    }
  }
  EXPECT_GE(served, CAP / 2);
  EXPECT_EQ(served + refused, CLIENTS);
}

}  // namespace
}  // namespace curve_probe::exporter
