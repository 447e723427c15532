// The connection handling of the HTTP server: keep-alive and pipelining, idle connections and
// answers that wait holding up no other request, time-outs for idle and slow clients, the bounds
// on request heads and on connections, refusals that close, bodies waited for without holding
// anything up, ranges not served, the access check, and a stop that lets requests under way
// finish.
#include "exporter/http_server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "raw_client.hpp"
#include "wait_until.hpp"

namespace curve_probe::exporter {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

const std::string HELLO = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
// Ample for anything the server does at once; short of the time-outs that would otherwise end
// what is waited for.
constexpr auto AMPLE = 20s;

// Answers in `bytes`, counted by their status lines.
std::size_t answers_in(std::string_view bytes) {
  std::size_t count = 0;
  for (std::size_t at = bytes.find("HTTP/1.1 "); at != std::string_view::npos;
       at = bytes.find("HTTP/1.1 ", at + 1)) {
    ++count;
  }
  return count;
}

class HttpServerTest : public ::testing::Test {
 protected:
  void start(HttpLimits limits, HttpServer::AccessCheck check = {}) {
    server = std::make_unique<HttpServer>(limits, [this](Refusal why) {
      const std::lock_guard lock(mutex);
      refusals.push_back(why);
    });
    server->get("/hello", [](const HttpRequest& request, const HttpServer::Answer& answer) {
      std::string body = "hello\n";
      for (const auto& [key, value] : request.params)
        body.append(key).append("=").append(value) += "\n";
      answer(HttpReply{200, "text/plain", body});
    });
    // Answered from another thread once the test says so (answer_slow()), as a probe is.
    server->get("/slow", [this](const HttpRequest&, const HttpServer::Answer& answer) {
      const std::lock_guard lock(mutex);
      slow_answers.push_back(answer);
      slow_came.notify_all();
    });
    // The client went away, as a probe finds when its client hangs up.
    server->get("/gone",
                [](const HttpRequest&, const HttpServer::Answer& answer) { answer(std::nullopt); });
    if (check) server->set_access_check(std::move(check));
    port = server->listen("127.0.0.1", 0).value();
  }

  // Waits (bounded) until `count` requests for /slow wait on their answers.
  bool slow_waiting(std::size_t count) {
    std::unique_lock lock(mutex);
    return slow_came.wait_for(lock, AMPLE, [&] { return slow_answers.size() >= count; });
  }
  // Answers every /slow request waiting, from another thread.
  void answer_slow() {
    const std::lock_guard lock(mutex);
    for (HttpServer::Answer& answer : slow_answers) {
      answering.emplace_back([answer = std::move(answer)] {
        answer(HttpReply{200, "text/plain", "slow\n"});
      });
    }
    slow_answers.clear();
  }

  std::size_t refused(Refusal why) {
    const std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count(refusals.begin(), refusals.end(), why));
  }

  std::unique_ptr<HttpServer> server;
  std::uint16_t port = 0;
  std::mutex mutex;
  std::vector<Refusal> refusals;
  std::condition_variable slow_came;
  std::vector<HttpServer::Answer> slow_answers;  // the /slow requests waiting on their answers
  std::vector<std::jthread> answering;           // joined before the server goes
};

TEST_F(HttpServerTest, KeepsConnectionsOpenAndAnswersPipelinedRequestsInOrder) {
  start({});
  const RawClient client(port);
  ASSERT_TRUE(client.send(HELLO + "GET /nope HTTP/1.1\r\nHost: x\r\n\r\n"));
  const std::string both = client.read_answers(2, AMPLE);
  EXPECT_EQ(status_of(both), 200);
  const std::size_t second = both.find("HTTP/1.1 ", 1);
  ASSERT_NE(second, std::string::npos) << both;
  EXPECT_EQ(status_of(both.substr(second)), 404);
  EXPECT_NE(both.find("Keep-Alive: timeout=60"), std::string::npos);
  // The connection went back to waiting and takes the next request.
  ASSERT_TRUE(client.send(HELLO));
  EXPECT_EQ(status_of(client.read_answers(1, AMPLE)), 200);
  EXPECT_EQ(server->open_connections(), 1U);
}

TEST_F(HttpServerTest, IdleConnectionsAndAnswersThatWaitHoldUpNoOtherRequest) {
  start({});
  std::vector<std::unique_ptr<RawClient>> idle;
  idle.reserve(50);
  for (int i = 0; i < 50; ++i) idle.push_back(std::make_unique<RawClient>(port));
  // A half-sent request holds up nothing either, nor do answers still to come.
  ASSERT_TRUE(idle.front()->send("GET /hello HTTP/1.1\r\n"));
  for (std::size_t i = 1; i < 5; ++i) ASSERT_TRUE(idle[i]->send("GET /slow HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(slow_waiting(4));
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(AMPLE);
  const auto answer = client.Get("/hello");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "hello\n");
  answer_slow();
  for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ(status_of(idle[i]->read_answers(1, AMPLE)), 200);
}

// Time-outs are whole seconds in libmicrohttpd, and close without an answer.
TEST_F(HttpServerTest, ClosesIdleConnectionsAndSlowRequestsAtTheirTimes) {
  HttpLimits limits;
  limits.idle_timeout = 3s;
  limits.request_timeout = 1s;
  start(limits);
  const auto started = std::chrono::steady_clock::now();
  const RawClient idle(port);
  const RawClient slow_head(port);
  const RawClient slow_body(port);
  ASSERT_TRUE(slow_head.send("GET /hello HTTP/1.1\r\nHost: x\r\n"));
  ASSERT_TRUE(slow_body.send("POST /hello HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n"));
  for (const RawClient* slow : {&slow_head, &slow_body}) {
    bool closed = false;
    EXPECT_EQ(slow->read_until_closed(AMPLE, closed), "");
    EXPECT_TRUE(closed);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  bool closed = false;
  EXPECT_EQ(idle.read_until_closed(AMPLE, closed), "");
  EXPECT_TRUE(closed);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(refused(Refusal::Slow), 2U);
}

struct Oversized {
  std::string request;
  int status;
};

TEST_F(HttpServerTest, BoundsHeadsHeaderCountsAndTargets) {
  HttpLimits limits;
  limits.max_head_bytes = 12 * std::size_t{1024};
  limits.max_header_count = 8;
  start(limits);
  std::string many_headers = "GET /hello HTTP/1.1\r\n";
  for (int i = 0; i < 9; ++i) many_headers += "X-" + std::to_string(i) + ": y\r\n";
  const Oversized cases[] = {
      {"GET /hello HTTP/1.1\r\nX: " + std::string(13 * std::size_t{1024}, 'y') + "\r\n\r\n", 431},
      {many_headers + "\r\n", 431},
      {"GET /" + std::string(9 * std::size_t{1024}, 'a') + " HTTP/1.1\r\n\r\n", 414},
  };
  for (const Oversized& c : cases) {
    SCOPED_TRACE(c.status);
    const RawClient client(port);
    (void)client.send(c.request);
    const std::string answer = client.read_answers(1, AMPLE);
    EXPECT_EQ(status_of(answer), c.status) << answer.substr(0, 200);
  }
  EXPECT_EQ(refused(Refusal::Oversized), 2U);
  // Eight header fields are still fine.
  std::string eight = "GET /hello HTTP/1.1\r\n";
  for (int i = 0; i < 8; ++i) eight += "X-" + std::to_string(i) + ": y\r\n";
  const RawClient client(port);
  ASSERT_TRUE(client.send(eight + "\r\n"));
  EXPECT_EQ(status_of(client.read_answers(1, AMPLE)), 200);
}

struct Refused {
  std::string what;
  std::string request;
  int status;
};

TEST_F(HttpServerTest, RefusalsSayConnectionCloseAndCloseAfterTheOneAnswer) {
  start({});
  const std::string smuggled = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
  const Refused cases[] = {
      {"HEAD with a chunked body",
       "HEAD /hello HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled,
       400},
      {"two lengths", "POST /hello HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       400},
      {"body too large", "POST /hello HTTP/1.1\r\nContent-Length: 4097\r\n\r\n", 413},
      {"bad request line", "GET /hello HTTP/1.1 x\r\nHost: x\r\n\r\n" + smuggled, 400},
      {"unknown method", "BREW /hello HTTP/1.1\r\nHost: x\r\n\r\n" + smuggled, 400},
      {"header without a colon", "GET /hello HTTP/1.1\r\nHost x\r\n\r\n" + smuggled, 400},
      {"target too long",
       "GET /" + std::string(9 * std::size_t{1024}, 'a') + " HTTP/1.1\r\n\r\n" + smuggled, 414},
      {"header line too long",
       "GET /hello HTTP/1.1\r\nX: " + std::string(9 * std::size_t{1024}, 'y') + "\r\n\r\n" +
           smuggled,
       431},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.what);
    const RawClient client(port);
    ASSERT_TRUE(client.send(c.request));
    bool closed = false;
    const std::string answer = client.read_until_closed(AMPLE, closed);
    EXPECT_EQ(status_of(answer), c.status) << answer.substr(0, 300);
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
    EXPECT_EQ(answers_in(answer), 1U) << answer;
    EXPECT_TRUE(closed);
  }
}

struct Huge {
  std::string what;
  std::string request;
  int status;
  // The sender gets to send all of it: what the socket buffers hold on the way. libmicrohttpd
  // reads no further than a head it refuses, so a sender of more is reset after the answer.
  bool sent_whole;
};

TEST_F(HttpServerTest, HugeTargetsAndHeadsGetTheirAnswerNotAReset) {
  start({});
  const Huge cases[] = {
      {"1 MiB target",
       "GET /" + std::string(std::size_t{1} << 20, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414,
       true},
      {"10 MiB header",
       "GET /hello HTTP/1.1\r\nX: " + std::string(std::size_t{10} << 20, 'y') + "\r\n\r\n", 431,
       false},
  };
  for (const Huge& c : cases) {
    SCOPED_TRACE(c.what);
    const RawClient client(port);
    // Sent while the answer is read, as a client does that does not look before it sends all.
    std::atomic<bool> sent{false};
    std::thread sender([&] { sent = client.send(c.request); });
    bool closed = false;
    const std::string answer = client.read_until_closed(AMPLE, closed);
    sender.join();
    EXPECT_EQ(status_of(answer), c.status) << answer.substr(0, 300);
    EXPECT_TRUE(closed);
    if (c.sent_whole) {
      EXPECT_TRUE(sent.load());
    }
  }
}

TEST_F(HttpServerTest, RangesAreNotServedTheWholeAnswerIs) {
  start({});
  for (const std::string ranges : {"bytes=0-0", "bytes=0-,0-,0-,0-,0-,0-,0-,0-"}) {
    SCOPED_TRACE(ranges);
    const RawClient client(port);
    std::string requests = "GET /hello HTTP/1.1\r\nHost: x\r\nRange: " + ranges;
    requests += "\r\nIf-Range: x\r\n\r\n";
    requests += HELLO;
    ASSERT_TRUE(client.send(requests));
    const std::string both = client.read_answers(2, AMPLE);
    EXPECT_EQ(status_of(both), 200) << both;
    EXPECT_EQ(answers_in(both), 2U) << both;
    EXPECT_NE(both.find("Content-Length: 6\r\n"), std::string::npos) << both;
    EXPECT_NE(both.find("\r\n\r\nhello\nHTTP/1.1 200"), std::string::npos) << both;
    EXPECT_EQ(both.find("Content-Range"), std::string::npos) << both;
  }
}

TEST_F(HttpServerTest, ABodyStillToComeHoldsUpNoOtherRequest) {
  HttpLimits limits;
  limits.request_timeout = std::chrono::duration_cast<std::chrono::seconds>(3 * AMPLE);
  start(limits);
  const std::string head = "POST /hello HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n";
  std::vector<std::unique_ptr<RawClient>> waiting;
  for (int i = 0; i < 4; ++i) {
    waiting.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(waiting.back()->send(head));
  }
  const RawClient other(port);
  ASSERT_TRUE(other.send(HELLO));
  EXPECT_EQ(status_of(other.read_answers(1, AMPLE)), 200);
  // A body that comes makes the request whole: it is answered (a route takes GET and HEAD
  // alone), and the connection takes its next request.
  ASSERT_TRUE(waiting.front()->send(std::string(100, 'b') + HELLO));
  const std::string both = waiting.front()->read_answers(2, AMPLE);
  EXPECT_EQ(status_of(both), 405) << both;
  EXPECT_NE(both.find("\r\nAllow: GET, HEAD\r\n"), std::string::npos) << both;
  EXPECT_EQ(answers_in(both), 2U) << both;
  EXPECT_NE(both.find("hello\n"), std::string::npos) << both;
}

TEST_F(HttpServerTest, ABodyIsReadWhateverTheMethodAndOnlyGetAndHeadAreRouted) {
  start({});
  const std::string body = "GET /nope HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  struct Asked {
    std::string request;
    int status;
  };
  const Asked cases[] = {
      // The body is the body, not a second request, and the connection goes on.
      {"GET /hello HTTP/1.1\r\nHost: x\r\n" + length + body, 200},
      {"POST /hello HTTP/1.1\r\nHost: x\r\n" + length + body, 405},
      {"DELETE /nope HTTP/1.1\r\nHost: x\r\n" + length + body, 404},
  };
  for (const Asked& c : cases) {
    SCOPED_TRACE(c.request);
    const RawClient client(port);
    ASSERT_TRUE(client.send(c.request + HELLO));
    const std::string both = client.read_answers(2, AMPLE);
    EXPECT_EQ(status_of(both), c.status) << both;
    EXPECT_EQ(answers_in(both), 2U) << both;
    EXPECT_EQ(both.find("Connection: close"), std::string::npos) << both;
    EXPECT_EQ(both.find("\r\nAllow: GET, HEAD\r\n") != std::string::npos, c.status == 405) << both;
    EXPECT_TRUE(both.ends_with("\r\n\r\nhello\n")) << both;
  }
}

TEST_F(HttpServerTest, AtTheConnectionCapTheLongestIdleMakesRoom) {
  HttpLimits limits;
  limits.served_connections = 8;
  start(limits);
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 8; ++i) {
    // Idle after an answer, one at a time, so that the first is the longest idle for sure.
    idle.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(idle.back()->send(HELLO));
    ASSERT_EQ(status_of(idle.back()->read_answers(1, AMPLE)), 200);
  }
  const RawClient newcomer(port);
  ASSERT_TRUE(newcomer.send(HELLO));
  EXPECT_EQ(status_of(newcomer.read_answers(1, AMPLE)), 200);
  bool closed = false;
  (void)idle.front()->read_until_closed(AMPLE, closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(refused(Refusal::ConnectionLimit), 1U);
  // The idle one is told at once; the server closes its side next.
  EXPECT_TRUE(testing::wait_until([&] { return server->open_connections() <= 8U; }, AMPLE));
}

TEST_F(HttpServerTest, AConnectionYetToSendItsFirstRequestIsIdleOnlyAfterTheRequestTimeOut) {
  HttpLimits limits;
  limits.served_connections = 8;
  limits.request_timeout = 1s;
  start(limits);
  std::vector<std::unique_ptr<RawClient>> fresh;
  for (int i = 0; i < 8; ++i) {
    fresh.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(
        testing::wait_until([&] { return server->open_connections() >= fresh.size(); }, AMPLE));
  }
  const auto accepted = std::chrono::steady_clock::now();
  {
    // Their requests still to come: the newcomer is told, and none of them is closed.
    const RawClient newcomer(port);
    ASSERT_TRUE(newcomer.send(HELLO));
    const std::string told = newcomer.read_answers(1, AMPLE);
    if (std::chrono::steady_clock::now() - accepted < limits.request_timeout) {
      EXPECT_EQ(status_of(told), 503) << told;
      ASSERT_TRUE(fresh.front()->send(HELLO));
      EXPECT_EQ(status_of(fresh.front()->read_answers(1, AMPLE)), 200);
    }
  }
  // The one just answered is idle at once: it makes way for one more yet to send, accepted after
  // the rest, so that fresh[1] is the one that has waited longest.
  fresh.front().reset();
  ASSERT_TRUE(testing::wait_until([&] { return server->open_connections() <= 7U; }, AMPLE));
  fresh.front() = std::make_unique<RawClient>(port);
  ASSERT_TRUE(testing::wait_until([&] { return server->open_connections() >= 8U; }, AMPLE));
  // Past the request time-out, the longest waiting makes room: a newcomer is served once the
  // server takes the ones yet to send for idle (each newcomer before is told 503, as above).
  EXPECT_TRUE(testing::wait_until(
      [&] {
        const RawClient late(port);
        return late.send(HELLO) && status_of(late.read_answers(1, AMPLE)) == 200;
      },
      AMPLE, 100ms));
  bool closed = false;
  (void)fresh[1]->read_until_closed(AMPLE, closed);
  EXPECT_TRUE(closed);
}

TEST_F(HttpServerTest, TheAccessCheckComesBeforeEveryRoute) {
  start({}, [](const HttpRequest& request, const HttpServer::Verdict& verdict) {
    if (request.header("Authorization") == std::optional<std::string_view>("yes")) {
      verdict(std::nullopt);
      return;
    }
    verdict(HttpReply{401, "text/plain", "who?\n", {{"WWW-Authenticate", "Basic realm=\"x\""}}});
  });
  struct Asked {
    std::string request;
    int status;
  };
  const Asked cases[] = {
      {HELLO, 401},
      {"GET /nope HTTP/1.1\r\nHost: x\r\n\r\n", 401},
      {"GET /hello HTTP/1.1\r\nHost: x\r\nAuthorization: yes\r\n\r\n", 200},
      {"GET /nope HTTP/1.1\r\nHost: x\r\nauthorization: yes\r\n\r\n", 404},
  };
  for (const Asked& c : cases) {
    SCOPED_TRACE(c.request);
    const RawClient client(port);
    ASSERT_TRUE(client.send(c.request));
    const std::string answer = client.read_answers(1, AMPLE);
    EXPECT_EQ(status_of(answer), c.status) << answer;
    EXPECT_EQ(answer.find("\r\nWWW-Authenticate: Basic realm=\"x\"\r\n") != std::string::npos,
              c.status == 401)
        << answer;
  }
}

TEST_F(HttpServerTest, AnAccessCheckThatTakesTimeHoldsUpNeitherThePollingThreadNorItsRequest) {
  // "later" is decided from another thread, as a password's bcrypt is; the rest at once.
  std::mutex held_mutex;
  std::vector<HttpServer::Verdict> held;
  std::vector<std::string> addresses;
  start({}, [&](const HttpRequest& request, const HttpServer::Verdict& verdict) {
    const std::lock_guard lock(held_mutex);
    addresses.emplace_back(request.client_address);
    if (request.header("Authorization") == std::optional<std::string_view>("later")) {
      held.push_back(verdict);
    } else {
      verdict(std::nullopt);
    }
  });
  const std::string LATER = "GET /hello HTTP/1.1\r\nHost: x\r\nAuthorization: later\r\n\r\n";
  const RawClient admitted(port);
  const RawClient refused(port);
  ASSERT_TRUE(admitted.send(LATER));
  ASSERT_TRUE(refused.send(LATER));
  ASSERT_TRUE(testing::wait_until(
      [&] {
        const std::lock_guard lock(held_mutex);
        return held.size() == 2;
      },
      AMPLE));
  // Both wait on their verdicts while another request is served.
  const RawClient other(port);
  ASSERT_TRUE(other.send(HELLO));
  EXPECT_EQ(status_of(other.read_answers(1, AMPLE)), 200);
  std::thread([&] {
    const std::lock_guard lock(held_mutex);
    held[0](std::nullopt);
    held[1](HttpReply{401, "text/plain", "who?\n"});
  }).join();
  EXPECT_EQ(status_of(admitted.read_answers(1, AMPLE)), 200);
  EXPECT_EQ(status_of(refused.read_answers(1, AMPLE)), 401);
  // The connection goes on: its next request is checked again.
  ASSERT_TRUE(admitted.send(HELLO));
  EXPECT_EQ(status_of(admitted.read_answers(1, AMPLE)), 200);
  const std::lock_guard lock(held_mutex);
  for (const std::string& address : addresses) EXPECT_EQ(address, "127.0.0.1");
}

TEST_F(HttpServerTest, QueriesDecodedHeadAnsweredAndNoAnswerClosesSilently) {
  start({});
  const RawClient client(port);
  ASSERT_TRUE(client.send("GET /hello?a=b+c&d=%00%41%4&&e HTTP/1.1\r\nHost: x\r\n\r\n"));
  const std::string decoded = client.read_answers(1, AMPLE);
  EXPECT_TRUE(decoded.ends_with("\r\n\r\nhello\na=b c\nd=\0A%4\ne=\n"s)) << decoded;

  // The head of the answer to a HEAD says the length of the body it leaves out.
  const RawClient head(port);
  ASSERT_TRUE(head.send("HEAD /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  bool closed = false;
  const std::string headed = head.read_until_closed(AMPLE, closed);
  EXPECT_EQ(status_of(headed), 200) << headed;
  EXPECT_NE(headed.find("\r\nContent-Length: 6\r\n"), std::string::npos) << headed;
  EXPECT_TRUE(headed.ends_with("\r\n\r\n")) << headed;

  const RawClient gone(port);
  ASSERT_TRUE(gone.send("GET /gone HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(gone.read_until_closed(AMPLE, closed), "");
  EXPECT_TRUE(closed);
}

TEST_F(HttpServerTest, StopLetsRequestsUnderWayFinishAndClosesTheRest) {
  start({});
  const RawClient busy(port);
  const RawClient idle(port);
  ASSERT_TRUE(busy.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(slow_waiting(1));
  // The answer comes while the stop waits for it: once the server takes no new connection.
  std::thread stopping([this] { EXPECT_TRUE(server->stop()); });
  ASSERT_TRUE(testing::wait_until(
      [&] {
        try {
          const RawClient probe(port);
        } catch (const std::runtime_error&) {
          return true;
        }
        return false;
      },
      AMPLE));
  answer_slow();
  stopping.join();
  bool closed = false;
  const std::string answer = busy.read_until_closed(AMPLE, closed);
  EXPECT_EQ(status_of(answer), 200) << answer;
  EXPECT_NE(answer.find("Connection: close"), std::string::npos);
  EXPECT_TRUE(closed);
  EXPECT_EQ(idle.read_until_closed(AMPLE, closed), "");
  EXPECT_TRUE(closed);
  EXPECT_EQ(server->open_connections(), 0U);
}

TEST_F(HttpServerTest, StopAnswersRequestsStillWaitingWith503) {
  // A verdict and an answer that never come until after the stop, as from a check or a probe
  // nobody ended.
  std::mutex held_mutex;
  std::condition_variable came;
  std::vector<HttpServer::Verdict> verdicts;
  std::vector<HttpServer::Answer> answers;
  HttpLimits limits;
  limits.request_timeout = 1s;  // how long the stop waits for them
  server = std::make_unique<HttpServer>(limits);
  server->set_access_check([&](const HttpRequest& request, const HttpServer::Verdict& verdict) {
    if (request.header("Authorization") == std::optional<std::string_view>("later")) {
      const std::lock_guard lock(held_mutex);
      verdicts.push_back(verdict);
      came.notify_all();
      return;
    }
    verdict(std::nullopt);
  });
  server->get("/held", [&](const HttpRequest&, const HttpServer::Answer& answer) {
    const std::lock_guard lock(held_mutex);
    answers.push_back(answer);
    came.notify_all();
  });
  port = server->listen("127.0.0.1", 0).value();
  const RawClient checking(port);
  const RawClient routed(port);
  ASSERT_TRUE(checking.send("GET /held HTTP/1.1\r\nHost: x\r\nAuthorization: later\r\n\r\n"));
  ASSERT_TRUE(routed.send("GET /held HTTP/1.1\r\nHost: x\r\n\r\n"));
  {
    std::unique_lock lock(held_mutex);
    ASSERT_TRUE(
        came.wait_for(lock, AMPLE, [&] { return verdicts.size() == 1 && answers.size() == 1; }));
  }
  EXPECT_TRUE(server->stop());
  for (const RawClient* client : {&checking, &routed}) {
    bool closed = false;
    const std::string answer = client->read_until_closed(AMPLE, closed);
    EXPECT_EQ(status_of(answer), 503) << answer;
    EXPECT_TRUE(closed);
  }
  // What comes after the stop goes nowhere.
  const std::lock_guard lock(held_mutex);
  verdicts.front()(std::nullopt);
  answers.front()(HttpReply{200, "text/plain", "late\n"});
}

// A port taken already is the daemon's failure to start, with the system's reason; each kind of
// failure says what it is.
TEST(HttpServerListen, APortTakenIsTheStartsFailureAndEachKindHasItsText) {
  HttpServer first;
  const std::uint16_t port = first.listen("127.0.0.1", 0).value();
  HttpServer second;
  const auto taken = second.listen("127.0.0.1", port);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind, ListenError::Kind::Start);
  EXPECT_EQ(taken.error().text(), std::strerror(EADDRINUSE));

  const struct {
    ListenError error;
    std::string words;
  } rows[] = {
      {{ListenError::Kind::Lookup, EAI_NONAME}, ::gai_strerror(EAI_NONAME)},
      {{ListenError::Kind::NoAddress, 0}, "no address"},
      {{ListenError::Kind::Start, EACCES}, std::strerror(EACCES)},
      {{ListenError::Kind::Start, 0}, "the HTTP daemon did not start"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.words);
    EXPECT_EQ(row.error.text(), row.words);
  }
}

}  // namespace
}  // namespace curve_probe::exporter
