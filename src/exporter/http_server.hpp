// The HTTP server on libmicrohttpd: one polling thread on epoll holds every connection, hands
// each whole request head to the access check and then to its route, and sends what the route
// answers, at once or, for a route that waits (a probe), once the answer comes from another
// thread, the connection suspended meanwhile. Request heads, header lines and counts, targets,
// bodies and connections are bounded; idle and slow connections time out; refusals are answered
// and close their connection; ranges are not served.
#pragma once

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/result.hpp"
#include "exporter/http_reply.hpp"
#include "exporter/probe_query.hpp"

namespace curve_probe::exporter {

// Why HttpServer::listen() failed.
struct ListenError {
  enum class Kind {
    Lookup,     // the host's look-up failed: `number` is getaddrinfo's code
    NoAddress,  // the look-up answered with no address
    Start,      // the daemon did not start on the last address tried: `number` is the errno of
                // the socket call that failed, 0 where libmicrohttpd left none
  };
  Kind kind = Kind::Start;
  int number = 0;
  // "Name or service not known", "no address", "Address already in use".
  std::string text() const;
};

struct HttpLimits {
  // Connections served at once. A newcomer beyond it closes the longest idle one to make room;
  // where none is idle, its request is answered 503 (one yet to send its first request is idle
  // only once request_timeout has passed).
  std::size_t served_connections = 1024;
  // Connections held at all, those answered 503 included (libmicrohttpd's connection limit, at
  // least served_connections): a new one beyond it is closed unanswered, since no descriptor is
  // left for it.
  std::size_t held_connections = 4096;
  std::chrono::seconds idle_timeout{60};                // a connection waiting for a request
  std::chrono::seconds request_timeout{10};             // a request under way, without traffic
  std::size_t max_head_bytes = 16 * std::size_t{1024};  // the request line and headers
  std::size_t max_header_count = 64;
  std::size_t max_line_bytes = 8 * std::size_t{1024};  // a header line, its line break included
  std::size_t max_target_bytes = 8 * std::size_t{1024};
  std::size_t max_body_bytes = 4096;
  std::size_t max_requests_per_connection = 1000;
};

// HTTPS: GnuTLS's priority string, fixed at start, and the certificate callback asked at each
// handshake, which may present a new certificate whenever it likes.
struct HttpTls {
  std::string priorities;
  gnutls_certificate_retrieve_function2* certificate = nullptr;
  // Told of each connection's session as the connection closes, so that what `certificate`
  // presented to it can be let go.
  void (*session_ended)(gnutls_session_t session) = nullptr;
};

// What the server turned away before any route saw it.
enum class Refusal {
  Oversized,        // a head over max_head_bytes, max_header_count or max_line_bytes (431)
  Slow,             // a request under way that timed out
  ConnectionLimit,  // an idle connection closed to make room for a new one, or a new one's
                    // request answered 503
};

// A request as the access check and the routes see it.
struct HttpRequest {
  std::string_view method;          // "GET" or "HEAD"
  std::string_view path;            // decoded, without the query
  std::vector<QueryParam> params;   // the query's, decoded, in their order
  int client_fd = -1;               // the client's socket, to watch for its hang-up
  std::string_view client_address;  // the client's address, numeric, without the port
  // The first header `name` (compared without case).
  std::function<std::optional<std::string_view>(const char* name)> header;
};

class HttpServer {
 public:
  // The answer to a request: called once, on any thread, at once or later. Nothing (nullopt):
  // the client went away; its connection is closed without an answer.
  using Answer = std::function<void(std::optional<HttpReply>)>;
  // A route: answers `request` through `answer`. Runs on the polling thread: one that waits
  // hands `answer` on rather than block.
  using Handler = std::function<void(const HttpRequest& request, const Answer& answer)>;
  // The access check's answer: called once, on any thread, at once or later. A refusal (401,
  // say) is sent in place of the route's answer; nothing lets the request through to its route.
  using Verdict = std::function<void(std::optional<HttpReply> refusal)>;
  // Before routing, on the polling thread: one that takes time (a password's bcrypt) hands
  // `verdict` on rather than block, and the connection waits suspended as for a route's answer.
  using AccessCheck = std::function<void(const HttpRequest& request, const Verdict& verdict)>;

  // `on_refusal` is called on the polling thread, and by stop() for the requests it cuts short.
  explicit HttpServer(HttpLimits limits = {}, std::function<void(Refusal)> on_refusal = {});
  // Stops first when still running.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Routes GET and HEAD requests for exactly `path` to `handler`. Only before listen().
  void get(std::string path, Handler handler);
  // Every request passes `check` before its route. Only before listen().
  void set_access_check(AccessCheck check);
  // Serves HTTPS alone, never plain HTTP. Only before listen().
  void set_tls(HttpTls tls);

  // Listens on `host` (a name or an address; its first address that binds) and `port` (0: any
  // free one), and serves from now on: the routes, the access check and TLS are set before. The
  // port taken, or the reason it failed.
  Result<std::uint16_t, ListenError> listen(const std::string& host, std::uint16_t port);

  // Stops taking connections; every answer from now on closes its connection.
  void quiesce();
  // As quiesce(), then waits up to the request time-out for the requests under way to be
  // answered; answers 503 those still waiting on their verdict or their route's answer (an answer
  // that comes later goes nowhere) and waits as long again for them to be sent; closes every
  // connection. Whether every request under way was answered and sent, where the rest were cut
  // short (each told to `on_refusal` as Slow). Answers that wait should come first (the probes
  // ended), or they are the 503s. Idempotent.
  bool stop();

  // Connections open now. Safe from any thread.
  std::size_t open_connections() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace curve_probe::exporter
