// The raw TCP peers: a listening socket and a thread that accepts on it, over POSIX sockets; the
// listener that accepts nothing; the CURVE greeter that declares a huge frame.
#include "hostile_peer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "free_port.hpp"
#include "posix/file_descriptor.hpp"

namespace curve_probe::testing {
namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A pipe whose write end, closed, wakes a thread that polls its read end.
std::pair<FileDescriptor, FileDescriptor> wake_pipe() {
  std::array<int, 2> wake{};
  if (::pipe2(wake.data(), O_CLOEXEC) != 0) fail("pipe failed");
  return {FileDescriptor(wake[0]), FileDescriptor(wake[1])};
}

}  // namespace

struct TcpPeer::State {
  TcpBehaviour behaviour = TcpBehaviour::Silent;
  FileDescriptor listener;
  FileDescriptor wake_read;  // a byte here, or its other end closing, ends the thread
  FileDescriptor wake_write;
  std::uint16_t port = 0;

  mutable std::mutex mutex;
  mutable std::condition_variable accepted;
  std::size_t connections = 0;

  std::mutex halt_mutex;
  std::thread thread;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { halt(); }

  void halt() noexcept {
    const std::lock_guard lock(halt_mutex);
    if (!thread.joinable()) return;
    wake_write.reset();
    thread.join();
    listener.reset();
    wake_read.reset();
  }

  void serve() {
    std::vector<FileDescriptor> held;  // the silent peer's open connections
    for (;;) {
      std::array<pollfd, 2> items{{{listener.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}}};
      if (::poll(items.data(), items.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (items[1].revents != 0) return;
      if ((items[0].revents & POLLIN) == 0) continue;
      FileDescriptor connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection) continue;
      {
        const std::lock_guard lock(mutex);
        ++connections;
      }
      accepted.notify_all();
      switch (behaviour) {
        case TcpBehaviour::Silent:
          held.push_back(std::move(connection));
          break;
        case TcpBehaviour::Garbage:
          write_all(connection.get(), GARBAGE_BYTES);
          // Half-close first, so that the bytes are delivered rather than lost to a reset.
          ::shutdown(connection.get(), SHUT_WR);
          break;
        case TcpBehaviour::Close:
          break;
        case TcpBehaviour::Reset: {
          // Were it refused, the close below would be an orderly one, which the test then sees.
          const linger reset{1, 0};
          (void)::setsockopt(connection.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
          break;
        }
      }
    }
  }
};

TcpPeer::TcpPeer(TcpBehaviour behaviour) : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.behaviour = behaviour;
  LoopbackListener listening = listen_on_loopback();
  state.listener = std::move(listening.socket);
  state.port = listening.port;
  std::tie(state.wake_read, state.wake_write) = wake_pipe();
  state.thread = std::thread([&state] { state.serve(); });
}

TcpPeer::~TcpPeer() = default;
TcpPeer::TcpPeer(TcpPeer&&) noexcept = default;
TcpPeer& TcpPeer::operator=(TcpPeer&&) noexcept = default;

std::uint16_t TcpPeer::port() const { return state_->port; }

std::size_t TcpPeer::connection_count() const {
  const std::lock_guard lock(state_->mutex);
  return state_->connections;
}

bool TcpPeer::wait_for_connections(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->accepted.wait_for(lock, limit, [&] { return state_->connections >= n; });
}

void TcpPeer::stop() {
  if (state_) state_->halt();
}

namespace {

// Starts a non-blocking connect to 127.0.0.1:`port` and waits up to `limit_ms` for it to
// complete: the descriptor, and whether it connected.
std::pair<FileDescriptor, bool> try_connect(std::uint16_t port, int limit_ms) {
  FileDescriptor client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!client) fail("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    return {std::move(client), true};
  }
  if (errno != EINPROGRESS) fail("connect to 127.0.0.1 failed");
  pollfd item{client.get(), POLLOUT, 0};
  const bool connected = ::poll(&item, 1, limit_ms) == 1 && (item.revents & POLLOUT) != 0;
  return {std::move(client), connected};
}

}  // namespace

struct DroppingPeer::State {
  std::vector<FileDescriptor> held;  // the listener and the connections that fill its queue
  std::uint16_t port = 0;
  bool drops = false;
};

DroppingPeer::DroppingPeer() : state_(std::make_unique<State>()) {
  State& state = *state_;
  // A backlog of 0 leaves room for one connection on Linux; a few more fillers cover kernels
  // that round it up.
  LoopbackListener listening = listen_on_loopback(0);
  state.port = listening.port;
  state.held.push_back(std::move(listening.socket));
  constexpr int MOST_FILLERS = 16;
  for (int i = 0; i < MOST_FILLERS && !state.drops; ++i) {
    auto [client, connected] = try_connect(state.port, 300);
    // The attempt that goes unanswered is the proof; it is closed, the fillers are kept.
    if (connected) state.held.push_back(std::move(client));
    state.drops = !connected;
  }
}

DroppingPeer::~DroppingPeer() = default;
DroppingPeer::DroppingPeer(DroppingPeer&&) noexcept = default;
DroppingPeer& DroppingPeer::operator=(DroppingPeer&&) noexcept = default;

std::uint16_t DroppingPeer::port() const { return state_->port; }
bool DroppingPeer::drops() const { return state_->drops; }

const std::array<std::uint8_t, 64> CURVE_GREETING = [] {
  std::array<std::uint8_t, 64> greeting{};
  greeting[0] = 0xFF;  // the signature: 0xFF, eight bytes of padding, 0x7F
  greeting[9] = 0x7F;
  greeting[10] = 3;  // version 3.0
  const std::string_view mechanism = "CURVE";
  std::copy(mechanism.begin(), mechanism.end(), greeting.begin() + 12);
  return greeting;  // as-server 0 and the filler: zeros
}();

struct HugeFramePeer::State {
  std::uint64_t declared = 0;
  std::uint64_t sent = 0;
  FileDescriptor listener;
  FileDescriptor wake_read;  // its other end closing ends every thread
  FileDescriptor wake_write;
  std::uint16_t port = 0;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::size_t connections = 0;
  std::size_t ended = 0;
  std::uint64_t most_taken = 0;

  std::thread thread;
  std::vector<std::thread> servers;  // one a connection, joined by the accepting thread

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (!thread.joinable()) return;
    wake_write.reset();
    thread.join();
  }

  // Waits until `fd` can take bytes, or the peer stops; false in the second case.
  bool writable(int fd) const {
    for (;;) {
      std::array<pollfd, 2> items{{{fd, POLLOUT, 0}, {wake_read.get(), POLLIN, 0}}};
      if (::poll(items.data(), items.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (items[1].revents != 0) return false;
      if (items[0].revents != 0) return true;
    }
  }

  void serve_connection(FileDescriptor connection) {
    std::string head(CURVE_GREETING.begin(), CURVE_GREETING.end());
    head += '\x06';  // a command frame with an eight-byte size
    for (int shift = 56; shift >= 0; shift -= 8) {
      head += static_cast<char>((declared >> static_cast<unsigned>(shift)) & 0xFFU);
    }
    const std::string chunk(std::size_t{1} << 16U, '\0');
    std::uint64_t taken = 0;
    std::size_t head_sent = 0;
    bool going = true;
    while (going && (head_sent < head.size() || taken < sent)) {
      if (!writable(connection.get())) break;
      std::string_view bytes;
      if (head_sent < head.size()) {
        bytes = std::string_view(head).substr(head_sent);
      } else {
        bytes =
            std::string_view(chunk).substr(0, std::min<std::uint64_t>(chunk.size(), sent - taken));
      }
      const ssize_t n =
          ::send(connection.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) {
        going = false;
        continue;
      }
      if (head_sent < head.size()) {
        head_sent += static_cast<std::size_t>(n);
      } else {
        taken += static_cast<std::uint64_t>(n);
      }
    }
    {
      const std::lock_guard lock(mutex);
      ++ended;
      most_taken = std::max(most_taken, taken);
    }
    changed.notify_all();
    // Held open until the peer stops: a close would tell the client something.
    pollfd wake{wake_read.get(), POLLIN, 0};
    while (::poll(&wake, 1, -1) < 0 && errno == EINTR) {
    }
  }

  void serve() {
    for (;;) {
      std::array<pollfd, 2> items{{{listener.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}}};
      if (::poll(items.data(), items.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (items[1].revents != 0) break;
      if ((items[0].revents & POLLIN) == 0) continue;
      FileDescriptor connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection) continue;
      {
        const std::lock_guard lock(mutex);
        ++connections;
      }
      changed.notify_all();
      servers.emplace_back(
          [this, fd = std::move(connection)]() mutable { serve_connection(std::move(fd)); });
    }
    for (std::thread& server : servers) server.join();
  }
};

HugeFramePeer::HugeFramePeer(std::uint64_t declared_bytes, std::uint64_t sent_bytes)
    : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.declared = declared_bytes;
  state.sent = std::min(sent_bytes, declared_bytes);
  LoopbackListener listening = listen_on_loopback();
  state.listener = std::move(listening.socket);
  state.port = listening.port;
  std::tie(state.wake_read, state.wake_write) = wake_pipe();
  state.thread = std::thread([&state] { state.serve(); });
}

HugeFramePeer::~HugeFramePeer() = default;
HugeFramePeer::HugeFramePeer(HugeFramePeer&&) noexcept = default;
HugeFramePeer& HugeFramePeer::operator=(HugeFramePeer&&) noexcept = default;

std::uint16_t HugeFramePeer::port() const { return state_->port; }

std::size_t HugeFramePeer::connection_count() const {
  const std::lock_guard lock(state_->mutex);
  return state_->connections;
}

bool HugeFramePeer::wait_for_ended(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->ended >= n; });
}

std::uint64_t HugeFramePeer::most_taken() const {
  const std::lock_guard lock(state_->mutex);
  return state_->most_taken;
}

}  // namespace curve_probe::testing
