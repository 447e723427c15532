// Ownership in the ZeroMQ layer: the socket holds its context, is closed before the context ends,
// and moves without closing twice or leaking.
#include "zmq/zmq_socket.hpp"

#include <gtest/gtest.h>
#include <zmq.h>

#include <cerrno>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "no_files_left.hpp"
#include "required.hpp"
#include "zmq/zmq_poll.hpp"

namespace curve_probe {
namespace {

// GoogleTest's ASSERT_* macros return void, so a helper that returns a socket has to record its
// failure with ADD_FAILURE instead.
ZmqSocket dealer_in(const ZmqContext& context) {
  auto socket = ZmqSocket::create(context, ZMQ_DEALER);
  if (!socket) ADD_FAILURE() << socket.error().text();
  return std::move(socket).value();
}

TEST(ZmqSocket, HoldsAShareOfItsContextUntilReleased) {
  const ZmqContext context = testing::required(ZmqContext::create());
  EXPECT_EQ(context.holders(), 1);
  {
    const ZmqSocket socket = dealer_in(context);
    EXPECT_EQ(context.holders(), 2);
    EXPECT_EQ(socket.context().handle(), context.handle());
  }
  EXPECT_EQ(context.holders(), 1);
}

// zmq_ctx_new needs a descriptor for the context's mailbox: without one it returns NULL, which
// is the error libzmq left, not a context whose first socket fails.
TEST(ZmqContext, CreateReportsTheLibzmqError) {
  const testing::NoFilesLeft no_files;
  if (!no_files.in_force()) GTEST_SKIP() << "the open-files limit cannot be lowered here";
  const auto context = ZmqContext::create();
  ASSERT_FALSE(context);
  EXPECT_EQ(context.error(), ZmqError(ZmqErrorKind::Emfile));
}

TEST(ZmqSocket, CreateReportsTheLibzmqError) {
  const ZmqContext context = testing::required(ZmqContext::create());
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
    const ZmqContext context = testing::required(ZmqContext::create());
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
  const ZmqContext first = testing::required(ZmqContext::create());
  const ZmqContext second = testing::required(ZmqContext::create());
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
  const ZmqContext context = testing::required(ZmqContext::create());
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
  const ZmqContext context = testing::required(ZmqContext::create());
  ZmqSocket a = dealer_in(context);
  ZmqSocket b = dealer_in(context);
  ASSERT_TRUE(a.set_int_option(ZMQ_LINGER, 0));
  ASSERT_TRUE(b.set_int_option(ZMQ_LINGER, 0));
  ASSERT_TRUE(a.bind("inproc://frames"));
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

// A message of several frames, empty and binary ones among them, arrives whole and in order; with
// ZMQ_DONTWAIT, a socket with nothing queued says EAGAIN.
TEST(ZmqSocket, MultipartMessagesArriveWholeAndInOrder) {
  const ZmqContext context = testing::required(ZmqContext::create());
  ZmqSocket a = dealer_in(context);
  ZmqSocket b = dealer_in(context);
  ASSERT_TRUE(a.bind("inproc://multipart"));
  ASSERT_TRUE(b.connect("inproc://multipart"));

  const auto nothing = a.receive_multipart(ZMQ_DONTWAIT);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), ZmqError(ZmqErrorKind::Eagain));

  using namespace std::string_view_literals;
  const std::string_view first[] = {"head"sv, ""sv, "\xff\0"sv};
  const std::string_view second[] = {"alone"sv};
  ASSERT_TRUE(b.send_multipart(first));
  ASSERT_TRUE(b.send_multipart(second, ZMQ_DONTWAIT));
  ASSERT_TRUE(b.send_multipart({}));  // sends nothing
  for (const auto& expected :
       {std::vector<std::string_view>(std::begin(first), std::end(first)),
        std::vector<std::string_view>(std::begin(second), std::end(second))}) {
    const auto message = a.receive_multipart();
    ASSERT_TRUE(message);
    std::vector<std::string> frames;
    for (const ZmqMessage& frame : message.value()) frames.push_back(frame.text());
    EXPECT_EQ(frames, std::vector<std::string>(expected.begin(), expected.end()));
    EXPECT_FALSE(message.value().back().more());
  }
  EXPECT_FALSE(a.receive_multipart(ZMQ_DONTWAIT)) << "an empty list went out as a message";
}

// Binding to an ephemeral port and reading it back, then polling several sockets at once: only
// the one with input queued reports it.
TEST(ZmqSocket, BoundEndpointReadsBackAndPollSeesOnlyTheReadySocket) {
  const auto context = ZmqContext::create();
  ASSERT_TRUE(context) << context.error().text();
  auto router = ZmqSocket::create(context.value(), ZMQ_ROUTER);
  ASSERT_TRUE(router);
  ZmqSocket idle = dealer_in(context.value());
  ZmqSocket client = dealer_in(context.value());
  for (ZmqSocket* socket : {&router.value(), &idle, &client}) {
    ASSERT_TRUE(socket->set_int_option(ZMQ_LINGER, 0));
  }
  ASSERT_TRUE(router.value().bind("tcp://127.0.0.1:*"));
  const auto endpoint = router.value().get_text_option(ZMQ_LAST_ENDPOINT);
  ASSERT_TRUE(endpoint);
  ASSERT_TRUE(endpoint.value().starts_with("tcp://127.0.0.1:")) << endpoint.value();
  EXPECT_NE(endpoint.value().back(), '\0');
  EXPECT_NE(endpoint.value(), "tcp://127.0.0.1:*");
  ASSERT_TRUE(client.connect(endpoint.value()));
  ASSERT_TRUE(client.send_frame("hello"));

  zmq_pollitem_t items[] = {poll_item(idle, ZMQ_POLLIN), poll_item(router.value(), ZMQ_POLLIN)};
  const auto ready = poll(items, 30'000);
  ASSERT_TRUE(ready) << ready.error().text();
  EXPECT_EQ(ready.value(), 1);
  EXPECT_EQ(items[0].revents, 0);
  EXPECT_EQ(items[1].revents, ZMQ_POLLIN);
  const auto message = router.value().receive_multipart();
  ASSERT_TRUE(message);
  ASSERT_EQ(message.value().size(), 2u) << "a ROUTER puts the sender's identity first";
  EXPECT_EQ(message.value()[1].text(), "hello");
}

}  // namespace
}  // namespace curve_probe
