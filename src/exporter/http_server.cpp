// The connection thread, the workers and their hand-over of connections.
#include "exporter/http_server.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "exporter/connection_stream.hpp"

namespace curve_probe::exporter {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view HEAD_END = "\r\n\r\n";
// How often the connection thread looks for connections past their time.
constexpr std::chrono::milliseconds SWEEP_INTERVAL{100};
// cpp-httplib listens with a queue of 5 only; a burst of scrapes needs more.
constexpr int LISTEN_BACKLOG = 1024;

// Gives the routing of cpp-httplib a request at a time, on a stream of ours.
class Router final : public httplib::Server {
 public:
  bool serve(httplib::Stream& stream, bool close_connection, bool& connection_closed) {
    return process_request(stream, close_connection, connection_closed, {});
  }
};

// A client connection; closing it is its destruction.
struct Connection {
  Connection(int socket, std::atomic<std::size_t>& open_count) : fd(socket), open(open_count) {
    ++open;
  }
  ~Connection() {
    ::close(fd);
    --open;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const int fd;
  std::atomic<std::size_t>& open;
  std::string received;     // bytes not handed to a request yet
  Clock::time_point since;  // waiting: since when; reading: when the request's first byte came
  bool reading = false;     // part of a request has come
  std::size_t served = 0;   // requests answered
};
using ConnectionPtr = std::unique_ptr<Connection>;

// Writes a whole answer, as far as the socket takes it at once: the connection closes next.
void answer_and_close(const Connection& connection, std::string_view status_line,
                      std::string_view text) {
  const std::string answer = "HTTP/1.1 " + std::string(status_line) +
                             "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                             std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" +
                             std::string(text);
  (void)!::send(connection.fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// The header lines of a complete head: its line breaks less the request line's and the blank
// line's.
std::size_t header_count(std::string_view head) {
  std::size_t breaks = 0;
  for (std::size_t at = head.find("\r\n"); at != std::string_view::npos;
       at = head.find("\r\n", at + 2)) {
    ++breaks;
  }
  return breaks >= 2 ? breaks - 2 : 0;
}

std::string error_text(int status) {
  switch (status) {
    case 400:
      return "bad request\n";
    case 404:
      return "no such page\n";
    case 413:
      return "request body too large\n";
    case 414:
      return "request target too long\n";
    default:
      return "request refused (" + std::to_string(status) + ")\n";
  }
}

}  // namespace

struct HttpServer::State {
  HttpLimits limits;
  std::function<void(Refusal)> on_refusal;
  Router router;
  int listen_fd = -1;
  int epoll_fd = -1;
  int wake_fd = -1;
  std::thread loop;
  std::vector<std::thread> workers;
  bool started = false;
  bool stopped = false;
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> open{0};

  std::mutex mutex;  // guards the three below
  std::condition_variable work;
  std::deque<ConnectionPtr> ready;      // a whole head has come: for a worker
  std::vector<ConnectionPtr> returned;  // answered and kept open: back to waiting
  bool workers_quit = false;

  // The connection thread's own.
  std::unordered_map<int, ConnectionPtr> waiting;
  bool accept_paused = false;

  void refuse(Refusal why) const {
    if (on_refusal) on_refusal(why);
  }
  void wake() const {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
  }

  void run_loop();
  void accept_all();
  void take_returned();
  void park(ConnectionPtr connection);
  void receive(int fd);
  // Hands the connection to a worker when it holds a whole head; false when it does not yet.
  bool dispatch_if_whole(ConnectionPtr& connection, std::size_t searched_from);
  void close_waiting(std::unordered_map<int, ConnectionPtr>::iterator at);
  bool evict_one();
  void sweep();
  void run_worker();
  void serve(ConnectionPtr connection);
};

void HttpServer::State::run_loop() {
  std::array<epoll_event, 64> events{};
  Clock::time_point next_sweep = Clock::now() + SWEEP_INTERVAL;
  while (!stopping.load()) {
    const int count = ::epoll_wait(epoll_fd, events.data(), static_cast<int>(events.size()),
                                   static_cast<int>(SWEEP_INTERVAL.count()));
    for (int i = 0; i < count; ++i) {
      const int fd = events[static_cast<std::size_t>(i)].data.fd;
      if (fd == listen_fd) {
        accept_all();
      } else if (fd == wake_fd) {
        std::uint64_t value = 0;
        (void)!::read(wake_fd, &value, sizeof value);
        take_returned();
      } else {
        receive(fd);
      }
    }
    if (Clock::now() >= next_sweep) {
      sweep();
      next_sweep = Clock::now() + SWEEP_INTERVAL;
    }
  }
  ::close(listen_fd);
  listen_fd = -1;
  waiting.clear();
}

void HttpServer::State::accept_all() {
  while (!accept_paused) {
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        if (evict_one()) continue;
        // Nothing to close: stop listening until the sweep, rather than spin on the queue.
        epoll_event idle{};
        idle.data.fd = listen_fd;
        ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, listen_fd, &idle);
        accept_paused = true;
      }
      return;
    }
    auto connection = std::make_unique<Connection>(fd, open);
    if (open.load() > limits.max_connections && !evict_one()) {
      refuse(Refusal::ConnectionLimit);
      continue;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    connection->since = Clock::now();
    park(std::move(connection));
  }
}

void HttpServer::State::park(ConnectionPtr connection) {
  epoll_event wanted{};
  wanted.events = EPOLLIN | EPOLLRDHUP;
  wanted.data.fd = connection->fd;
  if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, connection->fd, &wanted) != 0) return;
  const int fd = connection->fd;
  waiting.emplace(fd, std::move(connection));
}

void HttpServer::State::take_returned() {
  std::vector<ConnectionPtr> back;
  {
    const std::lock_guard lock(mutex);
    back.swap(returned);
  }
  for (ConnectionPtr& connection : back) {
    connection->since = Clock::now();
    connection->reading = !connection->received.empty();
    if (!dispatch_if_whole(connection, 0)) park(std::move(connection));
  }
}

bool HttpServer::State::dispatch_if_whole(ConnectionPtr& connection, std::size_t searched_from) {
  const std::size_t end = connection->received.find(HEAD_END, searched_from);
  if (end == std::string::npos) return false;
  const std::string_view head(connection->received.data(), end + HEAD_END.size());
  if (header_count(head) > limits.max_header_count) {
    answer_and_close(*connection, "431 Request Header Fields Too Large",
                     "too many header fields\n");
    refuse(Refusal::Oversized);
    connection.reset();
    return true;
  }
  {
    const std::lock_guard lock(mutex);
    ready.push_back(std::move(connection));
  }
  work.notify_one();
  return true;
}

void HttpServer::State::close_waiting(std::unordered_map<int, ConnectionPtr>::iterator at) {
  ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, at->first, nullptr);
  waiting.erase(at);
}

void HttpServer::State::receive(int fd) {
  const auto at = waiting.find(fd);
  if (at == waiting.end()) return;
  Connection& connection = *at->second;
  const std::size_t searched_from =
      connection.received.size() >= HEAD_END.size() ? connection.received.size() - 3 : 0;
  bool ended = false;
  while (connection.received.size() < limits.max_head_bytes) {
    std::array<char, 4096> buffer{};
    const std::size_t room =
        std::min(buffer.size(), limits.max_head_bytes - connection.received.size());
    const ssize_t n = ::recv(fd, buffer.data(), room, 0);
    if (n > 0) {
      if (!connection.reading) {
        connection.reading = true;
        connection.since = Clock::now();
      }
      connection.received.append(buffer.data(), static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    break;
  }
  ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
  ConnectionPtr owned = std::move(at->second);
  waiting.erase(at);
  // A client that sent its request and then shut its side down still gets the answer.
  if (dispatch_if_whole(owned, searched_from)) return;
  if (ended) return;
  if (owned->received.size() >= limits.max_head_bytes) {
    answer_and_close(*owned, "431 Request Header Fields Too Large", "request head too large\n");
    refuse(Refusal::Oversized);
    return;
  }
  park(std::move(owned));
}

bool HttpServer::State::evict_one() {
  // The longest idle connection goes first; a slow sender only when none is idle.
  auto chosen = waiting.end();
  for (auto it = waiting.begin(); it != waiting.end(); ++it) {
    if (chosen == waiting.end()) {
      chosen = it;
      continue;
    }
    const Connection& a = *it->second;
    const Connection& b = *chosen->second;
    if ((a.reading == b.reading && a.since < b.since) || (!a.reading && b.reading)) chosen = it;
  }
  if (chosen == waiting.end()) return false;
  close_waiting(chosen);
  refuse(Refusal::ConnectionLimit);
  return true;
}

void HttpServer::State::sweep() {
  const Clock::time_point now = Clock::now();
  for (auto it = waiting.begin(); it != waiting.end();) {
    const auto next = std::next(it);
    const Connection& connection = *it->second;
    if (connection.reading && now - connection.since > limits.request_timeout) {
      answer_and_close(connection, "408 Request Timeout", "request not complete in time\n");
      refuse(Refusal::Slow);
      close_waiting(it);
    } else if (!connection.reading && now - connection.since > limits.idle_timeout) {
      close_waiting(it);
    }
    it = next;
  }
  if (accept_paused) {
    epoll_event wanted{};
    wanted.events = EPOLLIN;
    wanted.data.fd = listen_fd;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, listen_fd, &wanted);
    accept_paused = false;
  }
}

void HttpServer::State::run_worker() {
  while (true) {
    ConnectionPtr connection;
    {
      std::unique_lock lock(mutex);
      work.wait(lock, [this] { return !ready.empty() || workers_quit; });
      if (ready.empty()) return;
      connection = std::move(ready.front());
      ready.pop_front();
    }
    serve(std::move(connection));
  }
}

void HttpServer::State::serve(ConnectionPtr connection) {
  ++connection->served;
  const bool last = stopping.load() || connection->served >= limits.max_requests_per_connection;
  ConnectionStream stream(connection->fd, std::move(connection->received),
                          connection->since + limits.request_timeout,
                          limits.max_head_bytes + limits.max_body_bytes, limits.write_timeout);
  bool closed = false;
  const bool answered = router.serve(stream, last, closed);
  if (!answered || closed || last || stopping.load()) return;
  connection->received = stream.take_unread();
  {
    const std::lock_guard lock(mutex);
    returned.push_back(std::move(connection));
  }
  wake();
}

HttpServer::HttpServer(HttpLimits limits, std::function<void(Refusal)> on_refusal)
    : state_(std::make_unique<State>()) {
  state_->limits = limits;
  state_->on_refusal = std::move(on_refusal);
  Router& router = state_->router;
  router.set_payload_max_length(limits.max_body_bytes);
  router.set_keep_alive_max_count(limits.max_requests_per_connection);
  router.set_keep_alive_timeout(
      std::chrono::duration_cast<std::chrono::seconds>(limits.idle_timeout).count());
  // cpp-httplib's own refusals come with an empty body; the client gets a line of text.
  router.set_error_handler([](const httplib::Request& /*request*/, httplib::Response& response) {
    if (!response.body.empty()) return;
    response.set_content(error_text(response.status), "text/plain; charset=utf-8");
  });
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::get(const std::string& pattern, Handler handler) {
  // A request that was under way when the stop came is answered as the connection's last.
  state_->router.Get(pattern, [&stopping = state_->stopping, handler = std::move(handler)](
                                  const httplib::Request& request, httplib::Response& response) {
    handler(request, response);
    if (stopping.load()) response.set_header("Connection", "close");
  });
}

Result<std::uint16_t, std::string> HttpServer::listen(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int looked_up = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (looked_up != 0) return Err{std::string(::gai_strerror(looked_up))};
  std::string failure = "no address";
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    const int fd =
        ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      failure = std::strerror(errno);
      continue;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, address->ai_addr, address->ai_addrlen) != 0 ||
        ::listen(fd, LISTEN_BACKLOG) != 0) {
      failure = std::strerror(errno);
      ::close(fd);
      continue;
    }
    state_->listen_fd = fd;
    break;
  }
  ::freeaddrinfo(found);
  if (state_->listen_fd < 0) return Err{failure};
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(state_->listen_fd, reinterpret_cast<sockaddr*>(&bound), &length);
  if (bound.ss_family == AF_INET6) {
    return std::uint16_t{ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port)};
  }
  return std::uint16_t{ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port)};
}

void HttpServer::start() {
  State& state = *state_;
  state.epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  state.wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  for (const int fd : {state.listen_fd, state.wake_fd}) {
    epoll_event wanted{};
    wanted.events = EPOLLIN;
    wanted.data.fd = fd;
    ::epoll_ctl(state.epoll_fd, EPOLL_CTL_ADD, fd, &wanted);
  }
  state.started = true;
  state.loop = std::thread([&state] { state.run_loop(); });
  for (std::size_t i = 0; i < state.limits.workers; ++i) {
    state.workers.emplace_back([&state] { state.run_worker(); });
  }
}

void HttpServer::stop() {
  State& state = *state_;
  if (state.stopped) return;
  state.stopped = true;
  state.stopping = true;
  if (state.started) {
    state.wake();
    state.loop.join();
    {
      const std::lock_guard lock(state.mutex);
      state.workers_quit = true;
    }
    state.work.notify_all();
    for (std::thread& worker : state.workers) worker.join();
    state.returned.clear();
    ::close(state.epoll_fd);
    ::close(state.wake_fd);
  } else if (state.listen_fd >= 0) {
    ::close(state.listen_fd);
  }
}

std::size_t HttpServer::open_connections() const { return state_->open.load(); }

}  // namespace curve_probe::exporter
