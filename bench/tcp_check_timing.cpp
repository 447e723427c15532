// Measures the TCP check on loopback, for setting the greeting wait: for each kind of peer, the
// time from the start of a check to its result (and to the connection), min/median/max over
// repeated checks, and the same for resolving "localhost". Never run by CI or as a test.
//   build/<preset>/bench/tcp-check-timing [checks per peer, default 20]
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostile_peer.hpp"
#include "node/local_node.hpp"
#include "probe/address/async_resolver.hpp"
#include "probe/wire/tcp_check.hpp"
#include "report/greeting_text.hpp"
#include "started_node.hpp"

namespace {

using namespace curve_probe;
using Clock = std::chrono::steady_clock;

// Drives a TcpCheck or an AsyncResolver alike: each turn polls the one descriptor the check asks
// for and hands back what was ready, until done() holds or the deadline passes. The deadline and
// the watch are asked for anew each turn, since advance() may change them.
template <typename Check>
void run_to_end(Check& check) {
  while (!check.done()) {
    const auto left = check.deadline() - Clock::now();
    if (left <= Clock::duration::zero()) {
      check.expire();
      break;
    }
    const std::optional<DescriptorWatch> watch = check.watch();
    if (!watch) std::abort();
    pollfd item{watch->fd, static_cast<short>(watch->interest == Interest::Read ? POLLIN : POLLOUT),
                0};
    // Rounded up, because poll counts whole milliseconds: with 0.4 ms left, rounding down would
    // give a wait of 0 and spin until the deadline, while 1 ms sleeps past it.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    const int polled = ::poll(&item, 1, static_cast<int>(wait));
    if (polled < 0) std::abort();
    // A poll that timed out still advances the check, with nothing marked ready; if its deadline
    // is then behind, the next turn expires it. POLLERR and POLLHUP arrive without being asked
    // for, so they are passed on as a flag of their own.
    check.advance(polled == 0
                      ? Readiness{}
                      : Readiness{(item.revents & POLLIN) != 0, (item.revents & POLLOUT) != 0,
                                  (item.revents & (POLLERR | POLLHUP)) != 0});
  }
}

// Takes its own copy of the values to sort, in microseconds, and prints milliseconds. It needs at
// least one value; for an even count the median is the upper of the middle two, so with 20 values
// it is the 11th smallest.
void print_row(const char* name, std::vector<std::int64_t> values, const char* what) {
  std::sort(values.begin(), values.end());
  const std::int64_t median = values[values.size() / 2];
  std::printf("%-14s %-10s %9.3f %9.3f %9.3f\n", name, what,
              static_cast<double>(values.front()) / 1000, static_cast<double>(median) / 1000,
              static_cast<double>(values.back()) / 1000);
}

void measure(const char* name, std::uint16_t port, int count, TcpCheckOptions options = {}) {
  const auto address = SocketAddress::from_literal("127.0.0.1", port);
  std::vector<std::int64_t> total;
  std::vector<std::int64_t> connect;
  std::string seen;
  for (int i = 0; i < count; ++i) {
    TcpCheck check = TcpCheck::start(*address, Clock::now() + std::chrono::seconds(20), options);
    run_to_end(check);
    const TcpCheckResult& result = check.result();
    total.push_back(result.elapsed_us);
    connect.push_back(result.connect_us);
    // Overwritten on every check, so the line under the rows tells the outcome of the last one
    // only.
    seen = result.connect_error ? "connect: " + result.connect_error->text
                                : explain_greeting(result.greeting);
  }
  print_row(name, total, "result");
  print_row(name, connect, "connected");
  std::printf("%-14s %s\n", "", seen.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // At least one check, even when the argument is 0 or no number (atoi gives 0), because print_row
  // reads the first and last value.
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  std::printf("%d checks each, milliseconds from the start of a check\n", count);
  std::printf("%-14s %-10s %9s %9s %9s\n", "peer", "to", "min", "median", "max");
  for (const auto& [name, curve, plain] :
       {std::tuple{"CURVE node", true, false}, std::tuple{"NULL router", false, false},
        std::tuple{"PLAIN router", false, true}}) {
    node::NodeConfig config;
    config.curve = curve;
    config.plain = plain;
    const node::LocalNode peer = testing::started_node(config);
    measure(name, peer.port(), count);
  }
  {
    const testing::GarbagePeer peer;
    measure("garbage", peer.port(), count);
  }
  {
    const testing::ClosingPeer peer;
    measure("closing", peer.port(), count);
  }
  {
    const testing::SilentTcpPeer peer;
    TcpCheckOptions options;
    // The row's label repeats this wait, so change both together.
    options.greeting_wait = std::chrono::milliseconds(200);
    measure("silent (200ms)", peer.port(), count, options);
  }
  {
    std::uint16_t port = 0;
    {
      // Lives only to obtain a port number: it is destroyed at the inner brace, before the checks
      // start.
      const testing::ClosingPeer gone;
      port = gone.port();
    }
    measure("closed port", port, count);
  }
  std::vector<std::int64_t> resolved;
  for (int i = 0; i < count; ++i) {
    AsyncResolver resolver =
        AsyncResolver::start("localhost", "9702", Clock::now() + std::chrono::seconds(20));
    run_to_end(resolver);
    if (resolver.result().error) std::abort();
    resolved.push_back(resolver.result().elapsed_us);
  }
  print_row("localhost", resolved, "resolved");
  return 0;
}
