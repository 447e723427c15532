// A monitored socket gives its monitor's descriptors back when it closes, so that one context
// can watch any number of sockets one after another (the exporter's engine lives for days).
#include <dirent.h>
#include <gtest/gtest.h>
#include <zmq.h>

#include <chrono>
#include <string>
#include <thread>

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
  const ZmqContext context = ZmqContext::create();
  const auto watch_one = [&context](int i) {
    auto observed = ZmqSocket::create(context, ZMQ_DEALER);
    ASSERT_TRUE(observed);
    ASSERT_TRUE(observed.value().set_int_option(ZMQ_LINGER, 0));
    const std::string endpoint = "inproc://zmq-monitor-test-" + std::to_string(i);
    ASSERT_TRUE(observed.value().start_monitor(endpoint, ZMQ_EVENT_ALL));
    auto pair = ZmqSocket::create(context, ZMQ_PAIR);
    ASSERT_TRUE(pair);
    ASSERT_TRUE(pair.value().set_int_option(ZMQ_LINGER, 0));
    ASSERT_TRUE(pair.value().connect(endpoint));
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

}  // namespace
}  // namespace curve_probe
