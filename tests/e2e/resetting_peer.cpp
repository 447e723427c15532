// The resetting listener: a linger of zero seconds turns close() into a RST.
#include "resetting_peer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace curve_probe::e2e {
namespace {

// Reads errno, so call it straight after the failed system call, before another call can overwrite
// it.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

// Descriptors start at -1, meaning not open. If the constructor throws half way, ~ResettingPeer
// does not run, but the already built state_ member is destroyed, and this destructor releases
// whatever was opened by then.
struct ResettingPeer::State {
  int listener = -1;
  std::array<int, 2> wake{-1, -1};  // closing wake[1] ends the thread
  std::uint16_t port = 0;
  std::atomic<std::size_t> connections{0};
  std::thread thread;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  // The order matters: closing the pipe's write end wakes the thread from a poll without a time
  // limit, and join waits until it has left serve(). Only then may the descriptors it polls be
  // closed, since a freed number could be reused while the thread still uses it.
  ~State() {
    if (wake[1] >= 0) ::close(wake[1]);
    if (thread.joinable()) thread.join();
    for (const int fd : {listener, wake[0]}) {
      if (fd >= 0) ::close(fd);
    }
  }

  void serve() {
    for (;;) {
      std::array<pollfd, 2> items{{{listener, POLLIN, 0}, {wake[0], POLLIN, 0}}};
      if (::poll(items.data(), items.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // A closed write end shows up as POLLHUP rather than POLLIN, hence the test for any event.
      // Checking it before the listener lets waiting clients not delay the end.
      if (items[1].revents != 0) return;
      if ((items[0].revents & POLLIN) == 0) continue;
      const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      // Counted before the close, so a client that has seen its reset is already in the count.
      ++connections;
      const linger reset{1, 0};
      ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      ::close(connection);
    }
  }
};

ResettingPeer::ResettingPeer() : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (state.listener < 0) fail("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The socket API takes every address family through the one generic type.
  auto* generic = reinterpret_cast<sockaddr*>(&address);
  if (::bind(state.listener, generic, size) != 0) fail("bind to 127.0.0.1 failed");
  if (::listen(state.listener, 64) != 0) fail("listen failed");
  // The address was bound with port 0, which lets the kernel pick a free port; this reads the
  // chosen one back.
  if (::getsockname(state.listener, generic, &size) != 0) fail("getsockname failed");
  state.port = ntohs(address.sin_port);
  if (::pipe2(state.wake.data(), O_CLOEXEC) != 0) fail("pipe failed");
  // Started last, so the thread finds the listener and the pipe ready. It refers to the State on
  // the heap, which joins it before going away.
  state.thread = std::thread([&state] { state.serve(); });
}

// Defaulted here because unique_ptr can delete State only where its definition is complete.
ResettingPeer::~ResettingPeer() = default;

std::uint16_t ResettingPeer::port() const { return state_->port; }

std::size_t ResettingPeer::connection_count() const { return state_->connections; }

}  // namespace curve_probe::e2e
