// A monitored socket gives its monitor's descriptors back when it closes, so that one context
// can watch any number of sockets one after another (the exporter's engine lives for days).
#include <dirent.h>
#include <gtest/gtest.h>
#include <zmq.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <random>
#include <string>
#include <thread>

#include "required.hpp"
#include "zmq/zmq_socket.hpp"

namespace curve_probe {
namespace {

std::size_t open_descriptors() {
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return 0;
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(folder);
  return count;
}

TEST(ZmqMonitor, ClosingAMonitoredSocketReleasesTheMonitor) {
  constexpr int SOCKETS = 200;
  const ZmqContext context = testing::required(ZmqContext::create());
  const auto watch_one = [&context](int i) {
    auto observed = ZmqSocket::create(context, ZMQ_DEALER);
    ASSERT_TRUE(observed);
    ASSERT_TRUE(observed.value().set_int_option(ZMQ_LINGER, 0));
    const std::string endpoint = "inproc://zmq-monitor-test-" + std::to_string(i);
    ASSERT_TRUE(observed.value().open_monitor(endpoint, ZMQ_EVENT_ALL));
    ASSERT_TRUE(observed.value().connect("tcp://127.0.0.1:9"));
    // Moved before it closes: the monitor goes with the handle.
    const ZmqSocket moved = std::move(observed).value();
  };
  watch_one(0);
  const std::size_t before = open_descriptors();
  for (int i = 1; i <= SOCKETS; ++i) watch_one(i);
  // libzmq's reaper thread closes sockets a moment after zmq_close; a monitor that is not
  // stopped keeps about five descriptors for good.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (open_descriptors() > before + 10 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LE(open_descriptors(), before + 10);
}

// libzmq sends monitor events with a blocking send under the socket's monitor lock, from its I/O
// thread as the connection goes and from the closing thread for a stop event: a close that lets
// the reader go first, or asks for the stop event, hangs now and then. Sockets closed at every
// moment of their connection, their events read or not, must all close.
TEST(ZmqMonitor, AMonitoredSocketClosesAtAnyMomentOfItsConnection) {
  constexpr int SOCKETS = 400;
  const ZmqContext context = testing::required(ZmqContext::create());
  auto peer = ZmqSocket::create(context, ZMQ_ROUTER);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer.value().set_int_option(ZMQ_LINGER, 0));
  ASSERT_TRUE(peer.value().bind("tcp://127.0.0.1:*"));
  const auto endpoint = peer.value().get_text_option(ZMQ_LAST_ENDPOINT);
  ASSERT_TRUE(endpoint);

  auto closed_all = std::async(std::launch::async, [&context, &endpoint] {
    std::minstd_rand random(2026);
    std::uniform_int_distribution<int> wait_us(0, 1500);
    for (int i = 0; i < SOCKETS; ++i) {
      auto observed = ZmqSocket::create(context, ZMQ_DEALER);
      if (!observed) return false;
      (void)observed.value().set_int_option(ZMQ_LINGER, 0);
      auto reader = observed.value().open_monitor("inproc://zmq-monitor-close-" + std::to_string(i),
                                                  ZMQ_EVENT_ALL);
      if (!reader || !observed.value().connect(endpoint.value())) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(wait_us(random)));
      // Every other socket has its events read first; the rest close with them queued.
      if (i % 2 == 0) {
        while (reader.value()->receive(ZMQ_DONTWAIT)) {
        }
      }
    }
    return true;
  });
  if (closed_all.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // The thread cannot be joined: end here rather than hang the suite until its time-out.
    std::fputs("a monitored socket's close blocked\n", stderr);
    std::abort();
  }
  EXPECT_TRUE(closed_all.get());
}

}  // namespace
}  // namespace curve_probe
