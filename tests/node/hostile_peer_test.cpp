// Peers that misbehave: raw TCP listeners, a node without CURVE, and replies that are huge or
// made of very many frames.
#include "hostile_peer.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zmq.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string>

#include "curve_client.hpp"
#include "node/local_node.hpp"
#include "started_node.hpp"

namespace curve_probe::node {
namespace {

using namespace std::chrono_literals;
using curve_probe::testing::DroppingPeer;
using curve_probe::testing::GARBAGE_BYTES;
using curve_probe::testing::SilentTcpPeer;
using curve_probe::testing::TcpBehaviour;
using curve_probe::testing::TcpPeer;
using testing::CurveClient;
using testing::LEDGER_STATUS_REQUEST;
using testing::RawConnection;

// Checks the misbehaving peers themselves from the client's side, using raw TCP connections for
// the plain listeners and CurveClient for the node. Expected events are awaited for up to LIMIT
// but end the wait as soon as they happen, while expected silence always costs a full
// QUIET_PERIOD. The node tests compare what a client received with the node's request count, which
// shows whether a refused message was recorded.
constexpr auto LIMIT = 20s;  // generous: what is coming arrives long before this
constexpr auto QUIET_PERIOD = 500ms;

TEST(TcpPeer, TreatsEachConnectionAsItsBehaviourSays) {
  struct Case {
    TcpBehaviour behaviour;
    std::string_view bytes;
    bool ended;
  };
  constexpr Case cases[] = {
      {TcpBehaviour::Silent, "", false},
      {TcpBehaviour::Garbage, GARBAGE_BYTES, true},
      {TcpBehaviour::Close, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.behaviour));
    TcpPeer peer(c.behaviour);
    // The second round shows that the behaviour applies to every connection, not just the first.
    // The count is cumulative: it reaches 2 although the first connection was closed at the end of
    // its round.
    for (std::size_t n = 1; n <= 2; ++n) {
      RawConnection connection(peer.port());
      ASSERT_TRUE(connection.connected());
      ASSERT_TRUE(peer.wait_for_connections(n, LIMIT));
      // A peer that closes ends the read early, so the long limit costs nothing. The silent peer
      // always uses up the whole wait and therefore gets the short one.
      const auto received = connection.read_until_end_or_quiet(c.ended ? LIMIT : QUIET_PERIOD);
      EXPECT_EQ(received.bytes, c.bytes);
      EXPECT_EQ(received.ended, c.ended);
      EXPECT_EQ(peer.connection_count(), n);
    }
  }
}

TEST(TcpPeer, StoppingHangsUpTheConnectionsItHolds) {
  SilentTcpPeer peer;
  RawConnection connection(peer.port());
  ASSERT_TRUE(connection.connected());
  ASSERT_TRUE(peer.wait_for_connections(1, LIMIT));
  peer.stop();
  // Repeated on purpose: a second stop must do no harm.
  peer.stop();
  EXPECT_TRUE(connection.read_until_end_or_quiet(LIMIT).ended);
  // The port number has to remain readable after stop for this check to work.
  EXPECT_FALSE(RawConnection(peer.port()).connected()) << "still listening after stop";
}

// Whether a connect to 127.0.0.1:port completes within `limit` (a blocking connect would wait
// for the kernel to give up, minutes later).
bool connects_within(std::uint16_t port, std::chrono::milliseconds limit) {
  // Non-blocking, so that connect returns at once with EINPROGRESS and poll can apply the limit.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd item{fd, POLLOUT, 0};
    // Poll returns 0 when the limit passes with the attempt still unanswered, which is the result
    // the dropping peer has to produce.
    connected = ::poll(&item, 1, static_cast<int>(limit.count())) == 1;
  }
  ::close(fd);
  return connected;
}

TEST(DroppingPeer, LeavesConnectionAttemptsUnanswered) {
  const DroppingPeer peer;
  if (!peer.drops()) GTEST_SKIP() << "this kernel answers connections to a full accept queue";
  // The second attempt shows that the first one did not use up the peer's ability to drop
  // connections.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_FALSE(connects_within(peer.port(), 500ms));
  }
  const SilentTcpPeer listening;
  EXPECT_TRUE(connects_within(listening.port(), LIMIT)) << "the check itself can connect";
}

TEST(LocalNode, RefusingClientsEndsTheirHandshakeWithoutARecord) {
  NodeConfig config;
  config.refuse_clients = true;
  LocalNode node = curve_probe::testing::started_node(config);
  CurveClient client(node.port(), testing::server_key_from_dest(node.dest()), "client");
  // libzmq queues the message before the handshake is decided, so the send succeeds even though
  // the node will refuse the client.
  ASSERT_TRUE(client.send({LEDGER_STATUS_REQUEST}));
  EXPECT_FALSE(client.receive(QUIET_PERIOD));
  // Read after the quiet period above, so the request has had time to arrive if the node were
  // going to take it.
  EXPECT_EQ(node.request_count(), 0U);
}

TEST(LocalNode, RefusingClientsAdmitsThoseOnItsAllowList) {
  // A validator of the pool, whose node port admits it, and a client it does not know.
  std::array<char, 41> public_z85{};
  std::array<char, 41> secret_z85{};
  ASSERT_EQ(zmq_curve_keypair(public_z85.data(), secret_z85.data()), 0);
  std::array<std::uint8_t, 32> validator_key{};
  // The allow list holds raw 32-byte keys, while zmq_curve_keypair gives 40 Z85 characters, so the
  // public key is decoded first.
  ASSERT_NE(zmq_z85_decode(validator_key.data(), public_z85.data()), nullptr);
  NodeConfig config;
  config.refuse_clients = true;
  config.admitted_clients = {validator_key};
  LocalNode node = curve_probe::testing::started_node(config);
  const auto server_key = testing::server_key_from_dest(node.dest());
  // Uses the very pair whose public half is on the allow list. Without the last argument the
  // client would generate a fresh pair and be refused, as the stranger is.
  CurveClient validator(node.port(), server_key, "validator",
                        testing::ClientKeyPair{public_z85.data(), secret_z85.data()});
  CurveClient stranger(node.port(), server_key, "stranger");
  ASSERT_TRUE(validator.send({LEDGER_STATUS_REQUEST}));
  ASSERT_TRUE(stranger.send({LEDGER_STATUS_REQUEST}));
  EXPECT_EQ(validator.receive(LIMIT),
            std::optional(std::vector<std::string>{std::string(ANSWER_TEXT)}));
  EXPECT_FALSE(stranger.receive(QUIET_PERIOD));
  // Both outcomes are settled by now: the validator has its answer and the stranger's quiet period
  // is over. The assertion also guards the indexing below.
  ASSERT_EQ(node.request_count(), 1U);
  EXPECT_EQ(node.requests()[0].identity, "validator");
}

TEST(LocalNode, WithoutCurveServesOnlyPlainClients) {
  NodeConfig config;
  config.curve = false;
  LocalNode node = curve_probe::testing::started_node(config);
  const auto server_key = testing::server_key_from_dest(node.dest());
  // Even with CURVE off the node has a dest from which a key can be derived, so the first client
  // can attempt a real CURVE handshake.
  ASSERT_TRUE(server_key);
  CurveClient curve_client(node.port(), server_key, "curve");
  ASSERT_TRUE(curve_client.send({LEDGER_STATUS_REQUEST}));
  EXPECT_FALSE(curve_client.receive(QUIET_PERIOD));
  EXPECT_EQ(node.request_count(), 0U);

  // Connects after the failed CURVE attempt, so its answer also shows that the mismatch left the
  // node serving.
  CurveClient plain_client(node.port(), std::nullopt, "plain");
  ASSERT_TRUE(plain_client.send({LEDGER_STATUS_REQUEST}));
  EXPECT_EQ(plain_client.receive(LIMIT),
            std::optional(std::vector<std::string>{std::string(ANSWER_TEXT)}));
  ASSERT_EQ(node.request_count(), 1U);
  EXPECT_EQ(node.requests()[0].identity, "plain");
}

TEST(LocalNode, SendsHugeAndManyFrameRepliesWhole) {
  for (const ReplyMode mode : {ReplyMode::HugeReply, ReplyMode::ManyFrames}) {
    SCOPED_TRACE(static_cast<int>(mode));
    NodeConfig config;
    config.mode = mode;
    LocalNode node = curve_probe::testing::started_node(config);
    CurveClient client(node.port(), testing::server_key_from_dest(node.dest()), "client");
    // The second request uses the same connection, so its reply would be wrong if the first one
    // had been cut short or had left frames behind.
    for (int request = 0; request < 2; ++request) {
      ASSERT_TRUE(client.send({LEDGER_STATUS_REQUEST}));
      const auto reply = client.receive(LIMIT);
      ASSERT_TRUE(reply);
      if (mode == ReplyMode::HugeReply) {
        ASSERT_EQ(reply->size(), 1U);
        const std::string& frame = reply->front();
        EXPECT_EQ(frame.size(), HUGE_REPLY_BYTES);
        EXPECT_TRUE(frame.starts_with(ANSWER_TEXT));
        // Searching from the end of the answer text for anything but a space finds nothing, so the
        // rest of the frame is pure padding.
        EXPECT_EQ(frame.find_first_not_of(' ', ANSWER_TEXT.size()), std::string::npos);
      } else {
        EXPECT_EQ(reply->size(), MANY_FRAMES_COUNT);
        // The frame count alone would not notice damaged content, so every frame is compared with
        // the answer.
        EXPECT_TRUE(std::all_of(reply->begin(), reply->end(),
                                [](const std::string& frame) { return frame == ANSWER_TEXT; }));
      }
    }
    EXPECT_EQ(node.request_count(), 2U);
  }
}

}  // namespace
}  // namespace curve_probe::node
