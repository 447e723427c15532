// The local node in-process: what each mode puts on the wire, what the node records, its keys,
// and how it stops.
#include "node/local_node.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "curve_client.hpp"
#include "node/node_error.hpp"
#include "node/node_keys.hpp"
#include "started_node.hpp"
#include "zmq/zmq_error.hpp"

namespace curve_probe::node {
namespace {

using namespace std::chrono_literals;
using testing::CurveClient;
using testing::LEDGER_STATUS_REQUEST;
using testing::server_key_from_dest;

// Generous: a reply that is coming arrives long before this on any machine.
constexpr auto REPLY_LIMIT = 20s;
// How long a client listens for a reply that must not come.
constexpr auto QUIET_PERIOD = 500ms;
// Set as the client's socket identity and expected back unchanged in the node's record.
constexpr std::string_view IDENTITY = "b1Jx2ZcTtQ3pO0qcbWcaHw7w4mRPmM4xyoHbiHPQZjE=";
// The explicit length keeps the zero byte, at which a length taken from the literal would stop.
// The byte 0xff never occurs in valid UTF-8.
constexpr std::string_view INVALID{"\xff\x00", 2};

// A client that names the node's key as derived from its dest alone, the way the probe does.
CurveClient client_of(const LocalNode& node, std::string_view identity = IDENTITY) {
  const auto server_key = server_key_from_dest(node.dest());
  // Throws because a helper that returns a client cannot use the ASSERT macros, which need a void
  // function.
  if (!server_key) throw std::runtime_error("dest is not a base58 Ed25519 key: " + node.dest());
  return CurveClient(node.port(), *server_key, identity);
}

// Starts a fresh node for each mode, so every case can expect exactly one recorded request. What
// the node records must not depend on how it replies, so the final checks are the same for all
// modes, the silent one included.
TEST(LocalNode, RepliesAsItsModeSaysAndRecordsTheRequest) {
  struct Case {
    ReplyMode mode;
    std::vector<std::string> reply;  // empty: no reply at all
  };
  const std::string answer(ANSWER_TEXT);
  // Silent expects no message at all, whereas Empty expects a message made of one zero-length
  // frame. The loop tells them apart by whether the reply list is empty.
  const Case cases[] = {
      {ReplyMode::Answer, {answer}},
      {ReplyMode::Silent, {}},
      {ReplyMode::InvalidUtf8, {std::string(INVALID)}},
      {ReplyMode::Empty, {""}},
      {ReplyMode::TwoFramesFirstInvalid, {std::string(INVALID), answer}},
      {ReplyMode::Delayed, {answer}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    NodeConfig config;
    config.mode = c.mode;
    config.delay = 300ms;
    LocalNode node = curve_probe::testing::started_node(config);
    CurveClient client = client_of(node);
    // Taken before the send, so the measured time includes the node's whole delay and cannot come
    // out shorter than it.
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.send({LEDGER_STATUS_REQUEST}));

    if (c.reply.empty()) {
      // Waits for the record first, so that the silence is measured from a request that did arrive
      // and not from a slow handshake.
      ASSERT_TRUE(node.wait_for_requests(1, REPLY_LIMIT));
      EXPECT_FALSE(client.receive(QUIET_PERIOD)) << "a silent node answered";
    } else {
      const auto reply = client.receive(REPLY_LIMIT);
      ASSERT_TRUE(reply);
      EXPECT_EQ(*reply, c.reply);
    }
    if (c.mode == ReplyMode::Delayed) {
      EXPECT_GE(std::chrono::steady_clock::now() - sent, config.delay);
    }
    // Does not wait, so it catches a second reply only if that has already arrived.
    EXPECT_FALSE(client.receive(0ms)) << "one reply per request";

    const auto requests = node.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(node.request_count(), 1U);
    EXPECT_EQ(requests[0].identity, IDENTITY);
    EXPECT_EQ(requests[0].frames, std::vector<std::string>{std::string(LEDGER_STATUS_REQUEST)});
  }
}

TEST(LocalNode, RecordsEveryFrameAndRepliesToTheSenderOnly) {
  LocalNode node = curve_probe::testing::started_node();
  CurveClient first = client_of(node, "first");
  CurveClient second = client_of(node, "second");
  ASSERT_TRUE(first.send({"a", "", "c"}));
  // Messages from two separate sockets have no fixed order between them. Waiting for the first
  // record before the second client sends makes the indices used below reliable.
  ASSERT_TRUE(node.wait_for_requests(1, REPLY_LIMIT));
  ASSERT_TRUE(second.send({"d"}));
  ASSERT_TRUE(node.wait_for_requests(2, REPLY_LIMIT));

  for (CurveClient* client : {&first, &second}) {
    const auto reply = client->receive(REPLY_LIMIT);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, std::vector<std::string>{std::string(ANSWER_TEXT)});
    // The client has already taken its own reply, so anything more that turns up would be one
    // meant for the other client.
    EXPECT_FALSE(client->receive(100ms)) << "the other client's reply came here too";
  }
  const auto requests = node.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].identity, "first");
  EXPECT_EQ(requests[0].frames, (std::vector<std::string>{"a", "", "c"}));
  EXPECT_EQ(requests[1].identity, "second");
  EXPECT_EQ(requests[1].frames, std::vector<std::string>{"d"});
}

TEST(LocalNode, ClientNamingAnotherNodesKeyGetsNothingAndLeavesNoRecord) {
  LocalNode node = curve_probe::testing::started_node();
  const LocalNode other =
      curve_probe::testing::started_node();  // a well-formed key that is not the node's
  ASSERT_NE(node.dest(), other.dest());
  // The key is valid CURVE material but belongs to the other node, so the handshake fails on the
  // key itself and not on its format.
  CurveClient stranger(node.port(), other.server_key_z85(), IDENTITY);
  ASSERT_TRUE(stranger.send({LEDGER_STATUS_REQUEST}));
  EXPECT_FALSE(stranger.receive(QUIET_PERIOD));
  EXPECT_EQ(node.request_count(), 0U);
  EXPECT_EQ(other.request_count(), 0U);

  // The failed handshake leaves the node serving.
  CurveClient client = client_of(node);
  ASSERT_TRUE(client.send({LEDGER_STATUS_REQUEST}));
  EXPECT_TRUE(client.receive(REPLY_LIMIT));
  EXPECT_EQ(node.request_count(), 1U);
}

TEST(LocalNode, KeysComeFromTheSeedThroughLibsodium) {
  ASSERT_GE(sodium_init(), 0);
  std::array<std::uint8_t, 32> seed{};
  // Gives the bytes 0, 7, 14 and so on up to 31 * 7 = 217, so nothing wraps and every position
  // differs, which would expose a shortened or reordered seed.
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7);
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key{};
  // Repeats the derivation with direct libsodium calls, so the node's keys are compared with a
  // result that does not come from the node.
  crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
  std::array<std::uint8_t, 32> curve_public{};
  ASSERT_EQ(crypto_sign_ed25519_pk_to_curve25519(curve_public.data(), public_key.data()), 0);

  NodeConfig config;
  config.seed = seed;
  const LocalNode node = curve_probe::testing::started_node(config);
  const LocalNode again = curve_probe::testing::started_node(config);
  const auto decoded = testing::base58_decode(node.dest());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, std::vector<std::uint8_t>(public_key.begin(), public_key.end()));
  EXPECT_EQ(node.server_key_z85(), z85_of_key(curve_public));
  EXPECT_EQ(again.dest(), node.dest());
  // Both nodes are running at once with the same keys, so they need separate ports.
  EXPECT_NE(again.port(), node.port());
  EXPECT_NE(curve_probe::testing::started_node().dest(),
            curve_probe::testing::started_node().dest())
      << "keys without a seed are random";
}

TEST(LocalNode, StopsPromptlyWithADelayedReplyPendingAndKeepsItsRecord) {
  NodeConfig config;
  config.mode = ReplyMode::Delayed;
  // Far longer than the one minute allowed below, so a stop that waited for the pending reply
  // would fail the test.
  config.delay = 10min;
  LocalNode node = curve_probe::testing::started_node(config);
  CurveClient client = client_of(node);
  ASSERT_TRUE(client.send({LEDGER_STATUS_REQUEST}));
  // Makes sure the node already holds the request, and so owes a delayed reply, when it is
  // stopped.
  ASSERT_TRUE(node.wait_for_requests(1, REPLY_LIMIT));

  const auto start = std::chrono::steady_clock::now();
  node.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1min);
  node.stop();
  // The record has to outlive the stop, including the repeated one just above.
  EXPECT_EQ(node.request_count(), 1U);
  EXPECT_FALSE(client.receive(0ms));
  EXPECT_FALSE(testing::RawConnection(node.port()).connected()) << "still listening after stop";
}

TEST(LocalNode, KeepsServingAfterAMove) {
  std::vector<LocalNode> nodes;
  nodes.push_back(curve_probe::testing::started_node());
  LocalNode node = std::move(nodes.front());
  // Destroys the moved-from node. If it still held a share of the running node, this would stop
  // the service that the client is about to use.
  nodes.clear();
  CurveClient client = client_of(node);
  ASSERT_TRUE(client.send({LEDGER_STATUS_REQUEST}));
  EXPECT_TRUE(client.receive(REPLY_LIMIT));
  EXPECT_EQ(node.request_count(), 1U);
}

// Linux lists one directory per thread of the process under /proc/self/task, and the iterator
// leaves out "." and "..", so the number of entries is the number of threads.
std::ptrdiff_t thread_count() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return std::distance(begin(tasks), end(tasks));
}

TEST(LocalNode, RunsAsManyIoThreadsAsAskedAndServesOnThem) {
  const std::ptrdiff_t before = thread_count();
  const LocalNode plain = curve_probe::testing::started_node();
  // Measured instead of assumed, because a node may start other threads besides its I/O threads.
  const std::ptrdiff_t with_one = thread_count() - before;
  NodeConfig config;
  config.io_threads = 4;
  const LocalNode node = curve_probe::testing::started_node(config);
  // Four I/O threads are three more than the plain node's one. If the plain node added 3 threads,
  // this one has to add 6. The plain node stays alive, so its share is subtracted as well.
  EXPECT_EQ(thread_count() - before - with_one, with_one + 3);

  CurveClient client = client_of(node);
  ASSERT_TRUE(client.send({LEDGER_STATUS_REQUEST}));
  EXPECT_TRUE(client.receive(REPLY_LIMIT));
}

TEST(LocalNode, StartFailureIsTheStepAndLibzmqsError) {
  // Has to live through the whole loop, since it is what keeps the port in the first case
  // occupied.
  const LocalNode taken = curve_probe::testing::started_node();
  struct Case {
    const char* what;
    std::string address;
    std::string port;
    ZmqErrorKind kind;
  };
  const Case cases[] = {
      {"a port that is taken", "127.0.0.1", std::to_string(taken.port()), ZmqErrorKind::Eaddrinuse},
      {"an interface that does not exist", "no-such-interface", "*", ZmqErrorKind::Enodev},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NodeConfig config;
    config.address = c.address;
    config.port = c.port;
    const auto started = LocalNode::start(config);
    ASSERT_FALSE(started);
    const NodeError& error = started.error();
    EXPECT_EQ(error.step, NodeStep::Binding);
    EXPECT_EQ(error.subject, "tcp://" + c.address + ":" + c.port);
    // Stops the test here if the cause is of another type, since std::get would then throw.
    ASSERT_TRUE(std::holds_alternative<ZmqError>(error.cause));
    EXPECT_EQ(std::get<ZmqError>(error.cause).kind(), c.kind);
  }
}

// The sentences curve-probe-node ends with, as they were while the node threw them.
TEST(NodeError, SaysTheStepAndTheCallsReason) {
  struct Case {
    NodeError error;
    std::string text;
  };
  // The steps differ in what they print. Binding names the subject and the reason, reading the
  // port and initialising libsodium have no cause to add, and a failed thread start gives only the
  // system's reason, without the call's name.
  const Case cases[] = {
      {{NodeStep::Binding, "tcp://127.0.0.1:9701", ZmqError(ZmqErrorKind::Eaddrinuse)},
       "cannot bind tcp://127.0.0.1:9701: Address already in use"},
      {{NodeStep::SettingOption, "ZMQ_LINGER", ZmqError(ZmqErrorKind::Einval)},
       "setting ZMQ_LINGER failed: Invalid argument"},
      {{NodeStep::CreatingContext, {}, ZmqError(ZmqErrorKind::Emfile)},
       "zmq_ctx_new failed: Too many open files"},
      {{NodeStep::ReadingBoundPort, "tcp://127.0.0.1", {}},
       "no port in the bound endpoint tcp://127.0.0.1"},
      {{NodeStep::InitialisingSodium, {}, {}}, "libsodium could not be initialised"},
      {{NodeStep::StartingThread, {}, PosixError{"pthread_create", EAGAIN}},
       "Resource temporarily unavailable"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

}  // namespace
}  // namespace curve_probe::node
