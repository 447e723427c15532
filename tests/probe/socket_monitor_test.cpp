// The monitor's event messages, and a monitor attached to the set-up's socket seeing a real
// handshake with the local node.
#include "probe/connection/socket_monitor.hpp"

#include <gtest/gtest.h>
#include <zmq.h>

#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "client_socket.hpp"
#include "errors/console.hpp"
#include "errors/text_sink.hpp"
#include "node/local_node.hpp"
#include "probe/connection/socket_setup.hpp"
#include "required.hpp"
#include "started_node.hpp"
#include "zmq/zmq_event_set.hpp"

namespace curve_probe {
namespace {

// Lays out a frame by hand: the event in bytes 0 and 1, the value in bytes 2 to 5, both in host
// order and with no gap. A struct of the same two fields would usually be padded to eight bytes.
std::vector<std::uint8_t> frame_of(std::uint16_t event, std::uint32_t value) {
  std::vector<std::uint8_t> frame(6);
  std::memcpy(frame.data(), &event, 2);
  // The value starts at offset 2, which is not aligned for four bytes, so it is copied rather than
  // stored through a cast pointer.
  std::memcpy(frame.data() + 2, &value, 4);
  return frame;
}

TEST(SocketMonitor, DecodesEventFramesInHostOrder) {
  // The four bytes of the value all differ, so a decoder that swapped them would give 0x78563412
  // and fail.
  const auto decoded = decode_event_frame(frame_of(ZMQ_EVENT_CONNECT_RETRIED, 0x12345678));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->event, ZMQ_EVENT_CONNECT_RETRIED);
  EXPECT_EQ(decoded->value, 0x12345678u);
  // A frame is exactly 6 bytes: 5 and 7 are one off on either side, and an empty frame is refused
  // too.
  for (const std::size_t size : {0U, 5U, 7U, 10U}) {
    SCOPED_TRACE(size);
    EXPECT_FALSE(decode_event_frame(std::vector<std::uint8_t>(size, 1)));
  }
}

TEST(SocketMonitor, NamesEventsAsLibzmqDoesWithoutThePrefix) {
  struct Case {
    std::uint16_t event;
    const char* name;
  };
  // Both unnamed numbers must come out as four hex digits, so 0 is padded to 0x0000.
  constexpr Case CASES[] = {
      {ZMQ_EVENT_CONNECTED, "CONNECTED"},
      {ZMQ_EVENT_CONNECT_DELAYED, "CONNECT_DELAYED"},
      {ZMQ_EVENT_CLOSED, "CLOSED"},
      {ZMQ_EVENT_MONITOR_STOPPED, "MONITOR_STOPPED"},
      {ZMQ_EVENT_HANDSHAKE_FAILED_NO_DETAIL, "HANDSHAKE_FAILED_NO_DETAIL"},
      {ZMQ_EVENT_HANDSHAKE_SUCCEEDED, "HANDSHAKE_SUCCEEDED"},
      {ZMQ_EVENT_HANDSHAKE_FAILED_AUTH, "HANDSHAKE_FAILED_AUTH"},
      {0x8000, "UNKNOWN_0x8000"},
      {0, "UNKNOWN_0x0000"},
  };
  for (const Case& c : CASES) EXPECT_EQ(event_name(c.event), c.name);
}

TEST(SocketMonitor, SeesTheConnectionToTheNodeFromItsStart) {
  // Locals are destroyed in reverse order: the connected socket first, then its monitor, then the
  // context, and the node last.
  const node::LocalNode node = testing::started_node();
  const ZmqContext context = testing::required(ZmqContext::create());
  std::optional<SocketMonitor> monitor;
  const auto attach = [&monitor](ZmqSocket& socket) {
    auto attached = SocketMonitor::attach(socket);
    // A failed ASSERT inside the lambda returns from the lambda alone, leaving the monitor empty.
    // The test therefore checks the monitor again before it uses it.
    ASSERT_TRUE(attached) << attached.error().text();
    monitor.emplace(std::move(attached).value());
  };
  auto connected = testing::connect_to_node(
      context, ProbeTarget{node.dest(), "127.0.0.1", std::to_string(node.port()), {}}, {}, attach);
  ASSERT_TRUE(connected) << connected.error();
  ASSERT_TRUE(monitor);

  std::vector<std::uint16_t> seen;
  std::int64_t last_us = 0;
  // The loop normally ends at the handshake event. If that never comes, it ends after about 20
  // seconds and the comparison below shows which events did arrive.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline &&
         (seen.empty() || seen.back() != ZMQ_EVENT_HANDSHAKE_SUCCEEDED)) {
    // The handle is a ZeroMQ socket, so the descriptor field beside it stays 0 and is ignored.
    zmq_pollitem_t item{monitor->handle(), 0, ZMQ_POLLIN, 0};
    // A timeout returns 0 and is fine, as the loop polls again; only a negative result is an
    // error.
    ASSERT_GE(zmq_poll(&item, 1, 1000), 0);
    if ((item.revents & ZMQ_POLLIN) == 0) continue;
    auto received = monitor->receive();
    ASSERT_TRUE(received) << received.error().text();
    // The outer result tells of errors, the inner optional of an empty queue. After ZMQ_POLLIN an
    // event must be there.
    ASSERT_TRUE(received.value());
    // Two events may fall in the same microsecond, so equal times are accepted.
    EXPECT_GE(received.value()->t_us, last_us) << "times since the attach only grow";
    last_us = received.value()->t_us;
    seen.push_back(received.value()->event.event);
  }
  // The whole list is compared, so a missing first event fails the test, and so does an extra one
  // such as a retry.
  const std::vector<std::uint16_t> expected = {ZMQ_EVENT_CONNECT_DELAYED, ZMQ_EVENT_CONNECTED,
                                               ZMQ_EVENT_HANDSHAKE_SUCCEEDED};
  EXPECT_EQ(seen, expected);
  EXPECT_LE(last_us, monitor->elapsed_us());
}

// The probe engine watches a monitor's ZMQ_FD edge-triggered and reads it only until receive()
// finds nothing: that must leave the reader signalled for the next event, or the probe would
// hear of its connection only at its deadline.
TEST(SocketMonitor, ReceivesWithoutWaitingAndIsSignalledAgainOnceEmpty) {
  const node::LocalNode node = testing::started_node();
  const ZmqContext context = testing::required(ZmqContext::create());
  auto created = ZmqEventSet::create();
  ASSERT_TRUE(created) << created.error().text();
  ZmqEventSet events = std::move(created).value();
  std::optional<SocketMonitor> monitor;
  const auto attach = [&](ZmqSocket& socket) {
    auto attached = SocketMonitor::attach(socket);
    ASSERT_TRUE(attached) << attached.error().text();
    monitor.emplace(std::move(attached).value());
    // On an empty queue receive() must return at once, with success and no event.
    const auto nothing_yet = monitor->receive();
    ASSERT_TRUE(nothing_yet) << nothing_yet.error().text();
    EXPECT_FALSE(nothing_yet.value()) << "nothing is queued before the connect";
    // Registering inside the hook, ahead of the connect, puts the watch in place before the first
    // event can be raised.
    ASSERT_TRUE(events.add_socket(monitor->handle(), 0));
  };
  auto connected = testing::connect_to_node(
      context, ProbeTarget{node.dest(), "127.0.0.1", std::to_string(node.port()), {}}, {}, attach);
  ASSERT_TRUE(connected) << connected.error();
  ASSERT_TRUE(monitor);

  std::vector<std::uint16_t> seen;
  int quiet_waits = 0;
  // Only waits that bring nothing are counted, so 20 of them at 1000 ms allow about 20 seconds of
  // silence. A signal lost after the queue was emptied would show up as such silence and a short
  // list.
  while (quiet_waits < 20 && (seen.empty() || seen.back() != ZMQ_EVENT_HANDSHAKE_SUCCEEDED)) {
    const auto woke = events.wait(1000);
    ASSERT_TRUE(woke) << woke.error().text();
    if (woke.value().empty()) {
      ++quiet_waits;
      continue;
    }
    // One wake can stand for several events. An edge-triggered watch need not report again those
    // left behind, so the queue is read until it is empty.
    for (;;) {
      auto received = monitor->receive();
      ASSERT_TRUE(received) << received.error().text();
      if (!received.value()) break;
      seen.push_back(received.value()->event.event);
    }
  }
  const std::vector<std::uint16_t> expected = {ZMQ_EVENT_CONNECT_DELAYED, ZMQ_EVENT_CONNECTED,
                                               ZMQ_EVENT_HANDSHAKE_SUCCEEDED};
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace curve_probe
