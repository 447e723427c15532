// The server's callbacks on libmicrohttpd's polling thread: connections kept track of, each
// request's head checked, routed and answered, and answers that come from elsewhere handed back.
#include "exporter/http_server.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "exporter/connection_cap.hpp"
#include "exporter/request_rules.hpp"
#include "mhd/mhd_connection.hpp"
#include "mhd/mhd_daemon.hpp"
#include "mhd/mhd_handoff.hpp"
#include "mhd/mhd_response.hpp"
#include "posix/file_descriptor.hpp"
#include "posix/stream_socket.hpp"

namespace curve_probe::exporter {
namespace {

using Clock = std::chrono::steady_clock;

// The kernel's queue of connections not yet accepted; a burst of scrapes needs more than a few.
constexpr int LISTEN_BACKLOG = 1024;
// Each connection's memory in libmicrohttpd: the head as received (up to max_head_bytes, checked
// here), the answer's head and room to send the body from. A head too large for it is refused
// by libmicrohttpd itself (414 or 431).
constexpr std::size_t CONNECTION_MEMORY = 64 * std::size_t{1024};

struct Exchange;

// One client connection as the polling thread keeps it: libmicrohttpd's socket context.
struct Link : CappedConnection {
  MHD_Connection* connection = nullptr;
  std::size_t target_bytes = 0;  // the request target's, of the request under way, as received
  std::string address;           // the client's, numeric
  Exchange* exchange = nullptr;  // the request under way, once routed
};

// A verdict or an answer: nothing inside, admitted, or the client went away.
using Slot = mhd::Handoff<std::optional<HttpReply>>;

// One request from its head to its answer: libmicrohttpd's per-request pointer. Its verdict and
// its answer are handed over by callbacks that may hold them past the request's end (a stop that
// answered it first, a client that went away): what they give then goes nowhere.
struct Exchange {
  enum class Step {
    Head,          // not looked at yet
    Whole,         // passed: checked and routed once the whole request has come
    DroppingBody,  // no route for its method: answered once its body has come
    Checking,      // handed to the access check, whose verdict comes later
    Waiting,       // handed to its route, whose answer comes later
  };
  explicit Exchange(MHD_Connection* connection)
      : verdict(std::make_shared<Slot>(connection)), answer(std::make_shared<Slot>(connection)) {}

  Step step = Step::Head;
  std::shared_ptr<Slot> verdict;
  std::shared_ptr<Slot> answer;
};

HttpReply plain(int status, std::string text) {
  return {status, "text/plain; charset=utf-8", std::move(text)};
}

// The answer to a request that would wait past the server's stop.
HttpReply stopping_reply() { return plain(503, "the server is stopping; try again later\n"); }

}  // namespace

struct HttpServer::State {
  HttpLimits limits;
  std::function<void(Refusal)> on_refusal;
  std::unordered_map<std::string, Handler> routes;
  AccessCheck access_check;
  std::optional<HttpTls> tls;
  mhd::Daemon daemon;
  std::atomic<bool> stopping{false};
  bool quiesced = false;
  bool stopped = false;
  std::atomic<std::size_t> open{0};

  // The polling thread's own: every connection, and those shut down to make room and not yet
  // closed.
  std::unordered_map<MHD_Connection*, Link> links;
  std::size_t evicting = 0;

  // Guards the three below, for stop().
  std::mutex mutex;
  std::condition_variable answered;
  // The requests under way, each until it completes: those a stop answers.
  std::unordered_map<Exchange*, std::unique_ptr<Exchange>> exchanges;
  // The server stops: a request whose verdict or answer has yet to come is answered 503 rather
  // than suspended, as libmicrohttpd cannot stop with a connection suspended.
  bool waits_refused = false;

  // Answers 503 every request suspended now, resumes it, and suspends none from now on.
  void answer_waiting_requests();

  void refuse(Refusal why) const {
    if (on_refusal) on_refusal(why);
  }

  // The options libmicrohttpd starts with, all in one place. HTTPS goes here (MHD_USE_TLS, and
  // MHD_OPTION_HTTPS_CERT_CALLBACK for certificates that change without a restart).
  mhd::DaemonOptions daemon_options(const ListenAddress& address) {
    mhd::DaemonOptions options;
    // One polling thread on epoll: routes never block it, and the connections are its alone,
    // which is what lets it make room at the cap and keep track of them without locks.
    options.flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
    // An IPv6 address takes IPv4 as well where the system's default does ("::" as every address).
    if (address.family() == AF_INET6) options.flags |= MHD_USE_DUAL_STACK;
    options.add(MHD_OPTION_SOCK_ADDR, 0, const_cast<sockaddr*>(address.get()));
    options.add(MHD_OPTION_LISTEN_BACKLOG_SIZE, LISTEN_BACKLOG);
    options.add(MHD_OPTION_CONNECTION_LIMIT, static_cast<std::intptr_t>(limits.held_connections));
    options.add(MHD_OPTION_CONNECTION_TIMEOUT,
                static_cast<std::intptr_t>(limits.idle_timeout.count()));
    options.add(MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<std::intptr_t>(CONNECTION_MEMORY));
    options.add(MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<std::intptr_t>(&on_connection),
                this);
    options.add(MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<std::intptr_t>(&on_request_line),
                this);
    options.add(MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<std::intptr_t>(&on_completed), this);
    if (tls) {
      options.flags |= MHD_USE_TLS;
      options.add(MHD_OPTION_HTTPS_PRIORITIES, 0, tls->priorities.data());
      options.add(MHD_OPTION_HTTPS_CERT_CALLBACK, 0, reinterpret_cast<void*>(tls->certificate));
    }
    return options;
  }

  static void on_connection(void* cls, MHD_Connection* connection, void** socket_context,
                            MHD_ConnectionNotificationCode code);
  static void* on_request_line(void* cls, const char* target, MHD_Connection* connection);
  static MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url,
                               const char* method, const char* version, const char* upload_data,
                               std::size_t* upload_data_size, void** request_context);
  static void on_completed(void* cls, MHD_Connection* connection, void** request_context,
                           MHD_RequestTerminationCode code);

  bool evict_one(const Link& newcomer);
  // The request's end, whether libmicrohttpd tells of it as complete or only closes the
  // connection (as it does after refusing a head of its own accord).
  void retire(Exchange* exchange, Link* link);
  MHD_Result first_look(MHD_Connection* connection, Link& link, std::string_view method,
                        std::string_view version, Exchange& exchange);
  // The access check, then the route.
  MHD_Result route(MHD_Connection* connection, Link& link, std::string_view url,
                   std::string_view method, Exchange& exchange);
  MHD_Result dispatch(MHD_Connection* connection, Link& link, std::string_view url,
                      std::string_view method, Exchange& exchange);
  static HttpRequest request_of(MHD_Connection* connection, const Link& link, std::string_view url,
                                std::string_view method);
  MHD_Result send(MHD_Connection* connection, const Link& link, const HttpReply& reply,
                  bool close) const;
};

void HttpServer::State::on_connection(void* cls, MHD_Connection* connection, void** socket_context,
                                      MHD_ConnectionNotificationCode code) {
  State& s = *static_cast<State*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
    if (s.tls && s.tls->session_ended != nullptr) {
      if (void* session = mhd::tls_session_of(connection); session != nullptr) {
        s.tls->session_ended(static_cast<gnutls_session_t>(session));
      }
    }
    const auto found = s.links.find(connection);
    if (found == s.links.end()) return;
    if (found->second.exchange != nullptr) s.retire(found->second.exchange, &found->second);
    if (found->second.evicted) --s.evicting;
    s.links.erase(found);
    --s.open;
    return;
  }
  Link& link = s.links[connection];
  link.connection = connection;
  link.fd = mhd::socket_of(connection);
  link.address = peer_address_of(link.fd);
  link.since = Clock::now();
  *socket_context = &link;
  ++s.open;
  if (s.open.load() - s.evicting > s.limits.served_connections && !s.evict_one(link)) {
    // Every connection is busy or has a request coming: the newcomer is told, not dropped.
    link.over_cap = true;
  }
}

bool HttpServer::State::evict_one(const Link& newcomer) {
  CappedConnection* chosen = connection_to_close(
      links, [](auto& entry) -> CappedConnection& { return entry.second; }, newcomer, Clock::now(),
      limits.request_timeout, [](int fd) { return has_unread_bytes(fd); });
  if (chosen == nullptr) return false;
  // libmicrohttpd reads the end of the stream next and closes the connection as it would one the
  // client closed. Fails only on a socket the client has reset already, which closes as well.
  shut_down(chosen->fd);
  chosen->evicted = true;
  ++evicting;
  refuse(Refusal::ConnectionLimit);
  return true;
}

void* HttpServer::State::on_request_line(void* cls, const char* target,
                                         MHD_Connection* connection) {
  State& s = *static_cast<State*>(cls);
  auto* link = static_cast<Link*>(mhd::socket_context_of(connection));
  if (link != nullptr) {
    link->busy = true;
    link->target_bytes = std::strlen(target);
  }
  // From the request line on, the request's own (shorter) time applies.
  mhd::set_timeout(connection, s.limits.request_timeout);
  return nullptr;
}

MHD_Result HttpServer::State::on_request(void* cls, MHD_Connection* connection, const char* url,
                                         const char* method, const char* version,
                                         const char* /*upload_data*/, std::size_t* upload_data_size,
                                         void** request_context) {
  State& s = *static_cast<State*>(cls);
  auto* link = static_cast<Link*>(mhd::socket_context_of(connection));
  if (link == nullptr) return MHD_NO;
  auto* exchange = static_cast<Exchange*>(*request_context);
  if (exchange == nullptr) {
    auto made = std::make_unique<Exchange>(connection);  // held until retire()
    exchange = made.get();
    *request_context = exchange;
    link->exchange = exchange;
    {
      const std::lock_guard lock(s.mutex);
      if (s.waits_refused) {
        exchange->verdict->refuse_waits(stopping_reply());
        exchange->answer->refuse_waits(stopping_reply());
      }
      s.exchanges.emplace(exchange, std::move(made));
    }
    return s.first_look(connection, *link, method, version, *exchange);
  }
  switch (exchange->step) {
    case Exchange::Step::Whole:
      // No route takes a body: one that comes is read and dropped.
      if (*upload_data_size > 0) {
        *upload_data_size = 0;
        return MHD_YES;
      }
      // An answer queued before the request has come whole closes the connection: routes
      // answer on this call, libmicrohttpd's last for the request.
      return s.route(connection, *link, url, method, *exchange);
    case Exchange::Step::DroppingBody:
      if (*upload_data_size > 0) {
        *upload_data_size = 0;
        return MHD_YES;
      }
      if (s.routes.contains(url)) {
        HttpReply refusal = plain(405, "method not allowed\n");
        refusal.headers.emplace_back("Allow", "GET, HEAD");
        return s.send(connection, *link, refusal, false);
      }
      return s.send(connection, *link, plain(404, "no such page\n"), false);
    case Exchange::Step::Checking: {
      std::optional<std::optional<HttpReply>> refusal = exchange->verdict->take();
      if (!refusal) return MHD_YES;  // not resumed yet
      if (*refusal) return s.send(connection, *link, **refusal, false);
      return s.dispatch(connection, *link, url, method, *exchange);
    }
    case Exchange::Step::Waiting: {
      std::optional<std::optional<HttpReply>> reply = exchange->answer->take();
      if (!reply) return MHD_YES;  // not resumed yet
      // The client went away: nobody to answer.
      if (!*reply) return MHD_NO;
      return s.send(connection, *link, **reply, false);
    }
    case Exchange::Step::Head:
      break;
  }
  return MHD_NO;
}

MHD_Result HttpServer::State::first_look(MHD_Connection* connection, Link& link,
                                         std::string_view method, std::string_view version,
                                         Exchange& exchange) {
  if (link.over_cap) {
    refuse(Refusal::ConnectionLimit);
    return send(connection, link, plain(503, "too many connections; try again later\n"), true);
  }
  RequestHead head{
      method, version, link.target_bytes, mhd::head_size_of(connection).value_or(0), {}};
  mhd::for_each_value(connection, MHD_HEADER_KIND,
                      [&head](std::string_view name, std::string_view value) {
                        head.headers.emplace_back(name, value);
                      });
  const HeadVerdict verdict = check_head(head, limits);
  if (verdict.refusal) {
    if (verdict.oversized) refuse(Refusal::Oversized);
    return send(connection, link, *verdict.refusal, true);
  }
  if (method != "GET" && method != "HEAD") {
    // Routes take GET and HEAD alone: the body is read and dropped, and the request answered
    // 405 (or 404 where no route is), on a connection that stays open.
    exchange.step = Exchange::Step::DroppingBody;
    return MHD_YES;
  }
  exchange.step = Exchange::Step::Whole;
  return MHD_YES;
}

HttpRequest HttpServer::State::request_of(MHD_Connection* connection, const Link& link,
                                          std::string_view url, std::string_view method) {
  HttpRequest request;
  request.method = method;
  request.path = url;
  // Split, percent-decoded and '+' read as a space by libmicrohttpd, in their order; an empty
  // part ("a&&b") is left out, and a parameter without '=' has an empty value.
  mhd::for_each_value(connection, MHD_GET_ARGUMENT_KIND,
                      [&request](std::string_view key, std::string_view value) {
                        if (!key.empty() || !value.empty()) {
                          request.params.push_back({std::string(key), std::string(value)});
                        }
                      });
  request.client_fd = link.fd;
  request.client_address = link.address;
  request.header = [connection](const char* name) { return mhd::header_of(connection, name); };
  return request;
}

MHD_Result HttpServer::State::route(MHD_Connection* connection, Link& link, std::string_view url,
                                    std::string_view method, Exchange& exchange) {
  if (!access_check) return dispatch(connection, link, url, method, exchange);
  exchange.step = Exchange::Step::Checking;
  access_check(request_of(connection, link, url, method),
               [slot = exchange.verdict](std::optional<HttpReply> refusal) {
                 slot->give(std::move(refusal));
               });
  std::optional<std::optional<HttpReply>> verdict = exchange.verdict->take_or_suspend();
  if (!verdict) return MHD_YES;
  if (*verdict) return send(connection, link, **verdict, false);
  return dispatch(connection, link, url, method, exchange);
}

MHD_Result HttpServer::State::dispatch(MHD_Connection* connection, Link& link, std::string_view url,
                                       std::string_view method, Exchange& exchange) {
  const auto found = routes.find(std::string(url));
  if (found == routes.end()) return send(connection, link, plain(404, "no such page\n"), false);

  exchange.step = Exchange::Step::Waiting;
  found->second(
      request_of(connection, link, url, method),
      [slot = exchange.answer](std::optional<HttpReply> reply) { slot->give(std::move(reply)); });
  std::optional<std::optional<HttpReply>> reply = exchange.answer->take_or_suspend();
  if (!reply) return MHD_YES;
  if (!*reply) return MHD_NO;
  return send(connection, link, **reply, false);
}

MHD_Result HttpServer::State::send(MHD_Connection* connection, const Link& link,
                                   const HttpReply& reply, bool close) const {
  const mhd::Response response = reply.shared_body ? mhd::Response::shared(reply.shared_body)
                                                   : mhd::Response::copy_of(reply.body);
  if (!response) return MHD_NO;
  (void)response.add_header("Content-Type", reply.content_type);
  for (const auto& [name, value] : reply.headers) (void)response.add_header(name, value);
  const bool last =
      close || stopping.load() || link.served + 1 >= limits.max_requests_per_connection;
  if (last) {
    (void)response.add_header("Connection", "close");
  } else {
    (void)response.add_header("Keep-Alive",
                              "timeout=" + std::to_string(limits.idle_timeout.count()));
  }
  return response.queue(connection, static_cast<unsigned int>(reply.status)) ? MHD_YES : MHD_NO;
}

void HttpServer::State::on_completed(void* cls, MHD_Connection* connection, void** request_context,
                                     MHD_RequestTerminationCode code) {
  State& s = *static_cast<State*>(cls);
  auto* link = static_cast<Link*>(mhd::socket_context_of(connection));
  if (code == MHD_REQUEST_TERMINATED_TIMEOUT_REACHED) s.refuse(Refusal::Slow);
  if (link != nullptr) {
    link->busy = false;
    link->since = Clock::now();
    ++link->served;
    link->target_bytes = 0;
  }
  mhd::set_timeout(connection, s.limits.idle_timeout);
  if (auto* exchange = static_cast<Exchange*>(*request_context); exchange != nullptr) {
    s.retire(exchange, link);
  }
  *request_context = nullptr;
}

void HttpServer::State::retire(Exchange* exchange, Link* link) {
  if (link != nullptr && link->exchange == exchange) link->exchange = nullptr;
  exchange->verdict->end();
  exchange->answer->end();
  {
    const std::lock_guard lock(mutex);
    exchanges.erase(exchange);
  }
  answered.notify_all();
}

void HttpServer::State::answer_waiting_requests() {
  const std::lock_guard lock(mutex);
  waits_refused = true;
  for (const auto& [key, exchange] : exchanges) {
    exchange->verdict->refuse_waits(stopping_reply());
    exchange->answer->refuse_waits(stopping_reply());
  }
}

HttpServer::HttpServer(HttpLimits limits, std::function<void(Refusal)> on_refusal)
    : state_(std::make_unique<State>()) {
  state_->limits = limits;
  state_->on_refusal = std::move(on_refusal);
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::get(std::string path, Handler handler) {
  state_->routes.insert_or_assign(std::move(path), std::move(handler));
}

void HttpServer::set_access_check(AccessCheck check) { state_->access_check = std::move(check); }

void HttpServer::set_tls(HttpTls tls) { state_->tls = std::move(tls); }

std::string ListenError::text() const {
  switch (kind) {
    case Kind::Lookup:
      return AddressLookupError{number}.text();
    case Kind::NoAddress:
      break;
    case Kind::Start:
      return mhd::DaemonStartError{number}.text();
  }
  return "no address";
}

Result<std::uint16_t, ListenError> HttpServer::listen(const std::string& host, std::uint16_t port) {
  State& s = *state_;
  auto addresses = listening_addresses(host, port);
  if (!addresses) return Err{ListenError{ListenError::Kind::Lookup, addresses.error().code}};
  ListenError failure{ListenError::Kind::NoAddress, 0};
  for (const ListenAddress& address : addresses.value()) {
    auto started = mhd::Daemon::start(s.daemon_options(address), &State::on_request, &s);
    if (!started) {
      failure = ListenError{ListenError::Kind::Start, started.error().number};
      continue;
    }
    s.daemon = std::move(started).value();
    return s.daemon.bound_port();
  }
  return Err{failure};
}

void HttpServer::quiesce() {
  State& s = *state_;
  s.stopping = true;
  if (s.quiesced) return;
  s.quiesced = true;
  // Closed here: no new connection is taken from now on.
  const FileDescriptor listener = s.daemon.quiesce();
}

bool HttpServer::stop() {
  State& s = *state_;
  if (s.stopped) return true;
  s.stopped = true;
  quiesce();
  if (!s.daemon) return true;
  const auto all_done = [&s] {
    std::unique_lock lock(s.mutex);
    return s.answered.wait_for(lock, s.limits.request_timeout,
                               [&s] { return s.exchanges.empty(); });
  };
  bool all_answered = all_done();
  if (!all_answered) {
    // libmicrohttpd cannot stop with a connection suspended: a request still waiting on its
    // verdict or its answer is answered here, and its answer given its time to be sent.
    s.answer_waiting_requests();
    all_answered = all_done();
  }
  // What is left is a client slow to send or to read, none suspended (none can be since the
  // sweep), which libmicrohttpd closes as it stops: each a slow request cut short.
  if (!all_answered) {
    std::size_t cut = 0;
    {
      const std::lock_guard lock(s.mutex);
      cut = s.exchanges.size();
    }
    for (std::size_t i = 0; i < cut; ++i) s.refuse(Refusal::Slow);
  }
  s.daemon.stop();
  return all_answered;
}

std::size_t HttpServer::open_connections() const { return state_->open.load(); }

}  // namespace curve_probe::exporter
