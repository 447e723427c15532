// The HTTP server: cpp-httplib reads requests and routes them, while connections are held here.
// One thread waits on every connection at once, checks each request head as it comes and hands a
// connection to a worker only when a whole request (head and body) has come, so idle keep-alive
// connections and slow senders hold no thread; request heads, header lines and counts, bodies and
// connections are bounded, idle or slow ones closed, and a refused request answered and its
// connection closed (after the answer, not with a reset). Ranges are not served.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "errors/result.hpp"

namespace curve_probe::exporter {

struct HttpLimits {
  std::size_t max_connections = 1024;  // open at once; the longest idle one makes room, and
                                       // when none is idle a new one is answered 503
  std::size_t workers = 16;            // requests served at once
  std::chrono::milliseconds idle_timeout{60'000};       // a connection waiting for a request
  std::chrono::milliseconds request_timeout{10'000};    // from a request's first byte to its end
  std::chrono::milliseconds write_timeout{10'000};      // writing the answer
  std::size_t max_head_bytes = 16 * std::size_t{1024};  // the request line and headers
  std::size_t max_header_count = 64;
  std::size_t max_body_bytes = 4096;
  std::size_t max_requests_per_connection = 1000;
};

// What the server turned away before any handler saw it.
enum class Refusal {
  Oversized,        // a head over max_head_bytes, max_header_count or a header line's 8 KiB
                    // (answered 431)
  Slow,             // a request not complete within request_timeout (answered 408)
  ConnectionLimit,  // a connection closed to make room for a new one, or a new one answered 503
};

class HttpServer {
 public:
  using Handler = httplib::Server::Handler;

  // `on_refusal` is called on the server's thread.
  explicit HttpServer(HttpLimits limits = {}, std::function<void(Refusal)> on_refusal = {});
  // Stops first when still running.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Routes GET (and HEAD) requests whose path matches `pattern` to `handler`, which runs on a
  // worker thread. Only before start().
  void get(const std::string& pattern, Handler handler);

  // Listens on `host` (a name or an address) and `port` (0: any free one), with what the
  // connection thread waits on; the port taken, or the reason it failed.
  Result<std::uint16_t, std::string> listen(const std::string& host, std::uint16_t port);

  // Starts the connection thread and the workers. Once, after listen() succeeded.
  void start();

  // Stops taking connections, closes the idle ones, lets the workers finish the requests they
  // hold (answered with "Connection: close") and joins every thread. Idempotent.
  void stop();

  // On a handler's thread, while it runs: the socket of the connection it answers.
  static int client_fd();
  // On a handler's thread, while it runs: its connection closes with no answer written.
  static void drop_connection();

  // Connections open now (waiting or being served). Safe from any thread.
  std::size_t open_connections() const;

  // Why the connection thread stopped serving before stop(), if it did (a failed wait on its
  // epoll set). Safe from any thread.
  std::optional<std::string> failure() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace curve_probe::exporter
