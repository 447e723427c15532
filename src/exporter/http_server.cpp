// The connection thread, the workers and their hand-over of connections.
#include "exporter/http_server.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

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
#include "exporter/request_head.hpp"
#include "posix/epoll.hpp"
#include "posix/event_fd.hpp"
#include "posix/file_descriptor.hpp"

namespace curve_probe::exporter {
namespace {

using Clock = std::chrono::steady_clock;

// How often the connection thread looks for connections past their time.
constexpr std::chrono::milliseconds SWEEP_INTERVAL{100};
// cpp-httplib listens with a queue of 5 only; a burst of scrapes needs more.
constexpr int LISTEN_BACKLOG = 1024;
// A connection closed after its answer is shut for writing first and what the client still sends
// read and dropped, so that closing does not reset the connection before the client has read
// the answer; for this long and this many bytes at most.
constexpr std::chrono::milliseconds LINGER{2'000};
constexpr std::size_t MOST_DRAINED = std::size_t{16} << 20;

// The stream of the request a worker thread serves now.
thread_local ConnectionStream* serving = nullptr;

// Gives the routing of cpp-httplib a request at a time, on a stream of ours.
class Router final : public httplib::Server {
 public:
  bool serve(httplib::Stream& stream, bool close_connection, bool& connection_closed) {
    return process_request(stream, close_connection, connection_closed, {});
  }
};

// The keys of the connection thread's epoll set: a connection's is its descriptor.
constexpr std::uint64_t LISTEN_KEY = std::uint64_t{1} << 32;
constexpr std::uint64_t WAKE_KEY = LISTEN_KEY + 1;

// A client connection; closing it is its destruction.
struct Connection {
  Connection(FileDescriptor socket, std::atomic<std::size_t>& open_count, HeadLimits limits)
      : owned(std::move(socket)), fd(owned.get()), open(open_count), reader(limits) {
    ++open;
  }
  ~Connection() { --open; }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const FileDescriptor owned;
  const int fd;  // owned's
  std::atomic<std::size_t>& open;
  HeadReader reader;        // the request being received
  std::string received;     // bytes not handed to a request yet
  Clock::time_point since;  // waiting: since when; reading: when the request's first byte came;
                            // closing: since when
  bool reading = false;     // part of a request has come
  bool closing = false;     // answered for the last time: shut for writing, draining
  std::size_t drained = 0;  // closing: bytes read and dropped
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

// Bytes that came on the socket and were not read yet: a connection with some is not idle.
bool has_unread_bytes(int fd) {
  int pending = 0;
  return ::ioctl(fd, FIONREAD, &pending) != 0 || pending > 0;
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
  // Made by listen(); the listener is closed when the connection thread stops taking
  // connections.
  FileDescriptor listener;
  std::optional<Epoll> epoll;
  std::optional<EventFd> wake_fd;
  std::thread loop;
  std::vector<std::thread> workers;
  bool started = false;
  bool stopped = false;
  std::atomic<bool> stopping{false};
  std::optional<std::string> failure;  // why the connection thread ended early; guarded by mutex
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
    // Fails only on a fault of ours (EBADF, EINVAL): nothing to do about it on a worker.
    (void)wake_fd->signal();
  }
  // Watches or stops watching the listener: paused while no descriptor is left for a connection.
  void listen_for_connections(bool on) {
    // MOD fails only on a fault of ours; a listener left watched is only woken for in vain until
    // the sweep.
    (void)epoll->modify(listener.get(), on ? std::uint32_t{EPOLLIN} : std::uint32_t{0}, LISTEN_KEY);
    accept_paused = !on;
  }

  HeadLimits head_limits() const {
    HeadLimits head;
    head.max_head_bytes = limits.max_head_bytes;
    head.max_header_count = limits.max_header_count;
    head.max_body_bytes = limits.max_body_bytes;
    return head;
  }

  void run_loop();
  void accept_all();
  void take_returned();
  void park(ConnectionPtr connection);
  void receive(int fd);
  void drain(std::unordered_map<int, ConnectionPtr>::iterator at);
  // Hands the connection to a worker when it holds a whole request, or answers and closes it
  // when it holds one that is refused; false when more is to come.
  bool dispatch_if_whole(ConnectionPtr& connection);
  // Answers and starts to close: the connection is parked to drain.
  void answer_and_linger(ConnectionPtr connection, std::string_view status_line,
                         std::string_view text);
  void linger(ConnectionPtr connection);
  void start_closing(Connection& connection);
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
    const auto came = epoll->wait(events, static_cast<int>(SWEEP_INTERVAL.count()));
    if (!came) {
      // Only a fault of ours (EBADF, EINVAL) fails a wait on our own set: stop serving, and say
      // why through failure().
      const std::lock_guard lock(mutex);
      failure = "waiting for connections failed: " + came.error().text();
      break;
    }
    for (const epoll_event& event : came.value()) {
      const std::uint64_t key = event.data.u64;
      if (key == LISTEN_KEY) {
        accept_all();
      } else if (key == WAKE_KEY) {
        // As wake(): fails only on a fault of ours; what was returned is taken either way.
        (void)wake_fd->drain();
        take_returned();
      } else {
        receive(static_cast<int>(key));
      }
    }
    if (Clock::now() >= next_sweep) {
      sweep();
      next_sweep = Clock::now() + SWEEP_INTERVAL;
    }
  }
  listener.reset();
  waiting.clear();
}

void HttpServer::State::accept_all() {
  while (!accept_paused) {
    auto accepted = FileDescriptor::adopt(
        ::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC), "accept4");
    if (!accepted) {
      const int error = accepted.error().number;
      if (error == EINTR || error == ECONNABORTED) continue;
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        if (evict_one()) continue;
        // Nothing to close: stop listening until the sweep, rather than spin on the queue.
        listen_for_connections(false);
      }
      return;
    }
    auto connection =
        std::make_unique<Connection>(std::move(accepted).value(), open, head_limits());
    const int on = 1;
    // Without it an answer may wait for Nagle's delay, which is slower but still served.
    (void)::setsockopt(connection->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    connection->since = Clock::now();
    if (open.load() > limits.max_connections && !evict_one()) {
      // Every connection is busy or has a request coming: the newcomer is told, not dropped.
      refuse(Refusal::ConnectionLimit);
      answer_and_linger(std::move(connection), "503 Service Unavailable",
                        "too many connections; try again later\n");
      continue;
    }
    park(std::move(connection));
  }
}

void HttpServer::State::park(ConnectionPtr connection) {
  const int fd = connection->fd;
  // Not watched (no memory for it, ENOMEM; too many watches, ENOSPC): closed now.
  if (!epoll->add(fd, EPOLLIN | EPOLLRDHUP, static_cast<std::uint64_t>(fd))) return;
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
    if (connection->closing) {
      linger(std::move(connection));
      continue;
    }
    connection->reader.reset();
    connection->reading = !connection->received.empty();
    if (!dispatch_if_whole(connection)) park(std::move(connection));
  }
}

bool HttpServer::State::dispatch_if_whole(ConnectionPtr& connection) {
  HeadCheck check = connection->reader.next(connection->received);
  if (check.kind == HeadCheck::Kind::More) return false;
  if (check.kind == HeadCheck::Kind::Refuse) {
    if (check.status_line.starts_with("431")) refuse(Refusal::Oversized);
    answer_and_linger(std::move(connection), check.status_line, check.text);
    return true;
  }
  connection->received = std::move(check.request);
  {
    const std::lock_guard lock(mutex);
    ready.push_back(std::move(connection));
  }
  work.notify_one();
  return true;
}

void HttpServer::State::close_waiting(std::unordered_map<int, ConnectionPtr>::iterator at) {
  // Closing the descriptor takes it out of the set as well: removing it first only keeps the
  // set's order of events plain.
  (void)epoll->remove(at->first);
  waiting.erase(at);
}

void HttpServer::State::answer_and_linger(ConnectionPtr connection, std::string_view status_line,
                                          std::string_view text) {
  answer_and_close(*connection, status_line, text);
  linger(std::move(connection));
}

void HttpServer::State::linger(ConnectionPtr connection) {
  start_closing(*connection);
  park(std::move(connection));
}

void HttpServer::State::start_closing(Connection& connection) {
  // The answer goes out before the end of the stream; what the client sends meanwhile is read and
  // dropped by drain(). Fails only on a connection the client has reset: it closes at the sweep.
  (void)::shutdown(connection.fd, SHUT_WR);
  connection.closing = true;
  connection.reading = false;
  connection.received.clear();
  connection.since = Clock::now();
}

void HttpServer::State::drain(std::unordered_map<int, ConnectionPtr>::iterator at) {
  Connection& connection = *at->second;
  while (true) {
    std::array<char, 16384> buffer{};
    const ssize_t n = ::recv(connection.fd, buffer.data(), buffer.size(), 0);
    if (n > 0) {
      connection.drained += static_cast<std::size_t>(n);
      if (connection.drained > MOST_DRAINED) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    break;
  }
  close_waiting(at);
}

void HttpServer::State::receive(int fd) {
  const auto at = waiting.find(fd);
  if (at == waiting.end()) return;
  if (at->second->closing) {
    drain(at);
    return;
  }
  Connection& connection = *at->second;
  // A whole head and body at most; what comes after them waits on the socket.
  const std::size_t most = limits.max_head_bytes + limits.max_body_bytes;
  bool ended = false;
  while (connection.received.size() < most) {
    std::array<char, 4096> buffer{};
    const std::size_t room = std::min(buffer.size(), most - connection.received.size());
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
  // Watched again only by park(); a connection handed to a worker must not wake this thread.
  (void)epoll->remove(fd);
  ConnectionPtr owned = std::move(at->second);
  waiting.erase(at);
  // A client that sent its request and then shut its side down still gets the answer.
  if (dispatch_if_whole(owned)) return;
  if (ended) return;
  park(std::move(owned));
}

bool HttpServer::State::evict_one() {
  // The longest idle connection goes first, then one that is closing anyway. A connection with a
  // request under way, or bytes not read yet (a request that came in the same burst, which closing
  // would answer with a reset), is never closed here.
  auto chosen = waiting.end();
  auto rank = [](const Connection& connection) { return connection.closing ? 1 : 0; };
  for (auto it = waiting.begin(); it != waiting.end(); ++it) {
    const Connection& a = *it->second;
    if (a.reading || has_unread_bytes(a.fd)) continue;
    if (chosen == waiting.end()) {
      chosen = it;
      continue;
    }
    const Connection& b = *chosen->second;
    if (rank(a) < rank(b) || (rank(a) == rank(b) && a.since < b.since)) chosen = it;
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
    Connection& connection = *it->second;
    if (connection.closing) {
      if (now - connection.since > LINGER) close_waiting(it);
    } else if (connection.reading && now - connection.since > limits.request_timeout) {
      refuse(Refusal::Slow);
      answer_and_close(connection, "408 Request Timeout", "request not complete in time\n");
      start_closing(connection);
    } else if (!connection.reading && now - connection.since > limits.idle_timeout) {
      close_waiting(it);
    }
    it = next;
  }
  if (accept_paused) listen_for_connections(true);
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
  // The whole request came before the hand-over: the worker never waits for the client's bytes.
  ConnectionStream stream(connection->fd, std::move(connection->received), Clock::now(), 0,
                          limits.write_timeout);
  bool closed = false;
  serving = &stream;
  const bool answered = router.serve(stream, last, closed);
  serving = nullptr;
  if (!answered || stopping.load()) return;
  // The last answer, or one that says the connection closes (a refusal), is followed by the end
  // of the stream: the connection thread closes it.
  connection->closing = closed || last || stream.answer_says_close();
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
  // A refusal of cpp-httplib's own is of a request it could not read: the connection closes.
  router.set_error_handler([](const httplib::Request& /*request*/, httplib::Response& response) {
    if (!response.body.empty()) return;
    response.set_content(error_text(response.status), "text/plain; charset=utf-8");
    if (response.status != 404) response.set_header("Connection", "close");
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
  FileDescriptor listener;
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    FileDescriptor fd(
        ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int on = 1;
    if (!fd || ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd.get(), address->ai_addr, address->ai_addrlen) != 0 ||
        ::listen(fd.get(), LISTEN_BACKLOG) != 0) {
      failure = std::strerror(errno);
      continue;
    }
    listener = std::move(fd);
    break;
  }
  ::freeaddrinfo(found);
  if (!listener) return Err{failure};
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return Err{std::string(std::strerror(errno))};
  }
  // The connection thread's set and wake-up, made here so that start() cannot fail.
  auto epoll = Epoll::create();
  if (!epoll) return Err{epoll.error().text()};
  auto wake = EventFd::create();
  if (!wake) return Err{wake.error().text()};
  if (auto added = epoll.value().add(listener.get(), EPOLLIN, LISTEN_KEY); !added) {
    return Err{added.error().text()};
  }
  if (auto added = epoll.value().add(wake.value().fd(), EPOLLIN, WAKE_KEY); !added) {
    return Err{added.error().text()};
  }
  state_->listener = std::move(listener);
  state_->epoll.emplace(std::move(epoll).value());
  state_->wake_fd.emplace(std::move(wake).value());
  if (bound.ss_family == AF_INET6) {
    return std::uint16_t{ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port)};
  }
  return std::uint16_t{ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port)};
}

void HttpServer::start() {
  State& state = *state_;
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
  }
  state.listener.reset();
}

int HttpServer::client_fd() { return serving != nullptr ? serving->socket() : -1; }

void HttpServer::drop_connection() {
  if (serving != nullptr) serving->drop();
}

std::size_t HttpServer::open_connections() const { return state_->open.load(); }

std::optional<std::string> HttpServer::failure() const {
  const std::lock_guard lock(state_->mutex);
  return state_->failure;
}

}  // namespace curve_probe::exporter
