// Ownership in the ZeroMQ layer: the socket holds its context, is closed before the context ends,
// and moves without closing twice or leaking.
#include "zmq/zmq_socket.hpp"

#include <gtest/gtest.h>
#include <zmq.h>

#include <cerrno>
#include <optional>
#include <thread>

namespace curve_probe {
namespace {

ZmqSocket dealer_in(const ZmqContext& context) {
  auto socket = ZmqSocket::create(context, ZMQ_DEALER);
  if (!socket) ADD_FAILURE() << socket.error().text();
  return std::move(socket).value();
}

TEST(ZmqSocket, HoldsAShareOfItsContextUntilReleased) {
  const ZmqContext context = ZmqContext::create();
  EXPECT_EQ(context.holders(), 1);
  {
    const ZmqSocket socket = dealer_in(context);
    EXPECT_EQ(context.holders(), 2);
    EXPECT_EQ(socket.context().handle(), context.handle());
  }
  EXPECT_EQ(context.holders(), 1);
}

TEST(ZmqSocket, CreateReportsTheLibzmqError) {
  const ZmqContext context = ZmqContext::create();
  const auto socket = ZmqSocket::create(context, -1);
  ASSERT_FALSE(socket);
  EXPECT_EQ(socket.error(), ZmqError(ZmqErrorKind::Einval));
  EXPECT_EQ(context.holders(), 1);
}

// A raw socket in the context sees ETERM once zmq_ctx_term starts. Termination waits for every
// socket to close, so a release that terminated before closing would never return.
TEST(ZmqSocket, ReleaseClosesTheSocketThenTerminatesWithTheLastShare) {
  std::optional<ZmqSocket> socket;
  void* watcher = nullptr;
  {
    const ZmqContext context = ZmqContext::create();
    socket.emplace(dealer_in(context));
    watcher = zmq_socket(context.handle(), ZMQ_PULL);
    ASSERT_NE(watcher, nullptr);
  }
  ASSERT_EQ(socket->context().holders(), 1) << "the socket keeps the context alive";
  ASSERT_TRUE(socket->set_int_option(ZMQ_LINGER, 0));

  int received = 0;
  int error = 0;
  std::thread watch([&] {
    char byte = 0;
    received = zmq_recv(watcher, &byte, 1, 0);
    error = zmq_errno();
    zmq_close(watcher);
  });
  socket.reset();
  watch.join();
  EXPECT_EQ(received, -1);
  EXPECT_EQ(error, ETERM);
}

TEST(ZmqSocket, MovesHandOverSocketAndShare) {
  const ZmqContext first = ZmqContext::create();
  const ZmqContext second = ZmqContext::create();
  ZmqSocket a = dealer_in(first);
  void* const handle = a.handle();

  ZmqSocket b = std::move(a);
  EXPECT_EQ(a.handle(), nullptr);  // NOLINT(bugprone-use-after-move): checking the moved-from
  EXPECT_EQ(a.context().holders(), 0);
  EXPECT_EQ(b.handle(), handle);
  EXPECT_EQ(first.holders(), 2);

  ZmqSocket c = dealer_in(second);
  c = std::move(b);  // closes c's own socket and lets go of its share of `second`
  EXPECT_EQ(second.holders(), 1);
  EXPECT_EQ(first.holders(), 2);
  EXPECT_EQ(c.handle(), handle);
  EXPECT_TRUE(c.set_int_option(ZMQ_LINGER, 0));
}

TEST(ZmqSocket, OptionsAndConnectReportLibzmqErrors) {
  const ZmqContext context = ZmqContext::create();
  ZmqSocket socket = dealer_in(context);
  const unsigned char short_key[31] = {};
  auto set = socket.set_bytes_option(ZMQ_CURVE_SERVERKEY, short_key, sizeof short_key);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), ZmqError(ZmqErrorKind::Einval));
  auto connected = socket.connect("nonsense://x");
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error(), ZmqError(ZmqErrorKind::Eprotonosupport));
}

TEST(ZmqSocket, FramesGoOutAndComeBackWhole) {
  const ZmqContext context = ZmqContext::create();
  ZmqSocket a = dealer_in(context);
  ZmqSocket b = dealer_in(context);
  ASSERT_TRUE(a.set_int_option(ZMQ_LINGER, 0));
  ASSERT_TRUE(b.set_int_option(ZMQ_LINGER, 0));
  ASSERT_EQ(zmq_bind(a.handle(), "inproc://frames"), 0);
  ASSERT_TRUE(b.connect("inproc://frames"));

  const auto nothing_yet = a.poll_input(0);
  ASSERT_TRUE(nothing_yet);
  EXPECT_EQ(nothing_yet.value() & ZMQ_POLLIN, 0);

  using namespace std::string_view_literals;
  ASSERT_TRUE(b.send_frame("a\0b"sv));
  ASSERT_TRUE(b.send_frame(""sv));
  const auto ready = a.poll_input(30'000);
  ASSERT_TRUE(ready);
  EXPECT_NE(ready.value() & ZMQ_POLLIN, 0);
  const auto first = a.receive_frame();
  ASSERT_TRUE(first);
  EXPECT_EQ(first.value(), (std::vector<std::uint8_t>{'a', 0, 'b'}));
  const auto second = a.receive_frame();
  ASSERT_TRUE(second);
  EXPECT_TRUE(second.value().empty());
}

}  // namespace
}  // namespace curve_probe
