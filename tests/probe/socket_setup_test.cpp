// The set-up leaves a DEALER socket with the client's own key pair, its public key as identity,
// the node's server key and linger 0, connected to the endpoint as given.
#include "probe/connection/socket_setup.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <zmq.h>

#include <array>
#include <cstdint>
#include <string>

#include "client_socket.hpp"
#include "errors/console.hpp"
#include "errors/text_sink.hpp"
#include "node/local_node.hpp"
#include "probe/connection/base64.hpp"
#include "required.hpp"
#include "started_node.hpp"

namespace curve_probe {
namespace {

// Reads an option of up to `capacity` bytes. libzmq writes the real length back into `size`, and
// the string is cut to that, so zero bytes inside a key survive and a text option keeps its
// counted terminator.
std::string option_bytes(void* socket, int option, std::size_t capacity) {
  std::string value(capacity, '\0');
  std::size_t size = value.size();
  EXPECT_EQ(zmq_getsockopt(socket, option, value.data(), &size), 0) << option;
  value.resize(size);
  return value;
}

int option_int(void* socket, int option) {
  // Starting from -1 keeps a failed read from passing for a real 0 or 1.
  int value = -1;
  std::size_t size = sizeof value;
  EXPECT_EQ(zmq_getsockopt(socket, option, &value, &size), 0) << option;
  return value;
}

TEST(SocketSetup, SetsIdentityKeysAndLingerAndConnects) {
  const node::LocalNode node = testing::started_node();
  const std::string port = std::to_string(node.port());
  // Declared outside the block so that the socket outlives the context handle it was made from.
  std::optional<ZmqSocket> connected_socket;
  {
    const ZmqContext context = testing::required(ZmqContext::create());
    std::string steps_seen;
    SetupSteps steps;
    // Both steps append to one string, so the comparison checks their order as well as their
    // texts: the key first, then the endpoint.
    steps.server_key_derived = [&](std::string_view key) {
      steps_seen += "key " + std::string(key) + "\n";
    };
    steps.connecting = [&](std::string_view to) { steps_seen += "to " + std::string(to) + "\n"; };
    auto connected =
        testing::connect_to_node(context, ProbeTarget{node.dest(), "127.0.0.1", port, {}}, steps);
    ASSERT_TRUE(connected) << connected.error();
    connected_socket.emplace(std::move(connected).value());
    EXPECT_EQ(steps_seen, "key " + node.server_key_z85() + "\nto tcp://127.0.0.1:" + port + "\n");
  }
  ZmqSocket& socket = *connected_socket;
  void* handle = socket.handle();

  const std::string endpoint = "tcp://127.0.0.1:" + port;
  // The block above has ended and its ZmqContext is gone, so a count of 1 can only be the socket's
  // own share.
  EXPECT_EQ(socket.context().holders(), 1) << "the socket holds the only share of the context";
  EXPECT_EQ(option_int(handle, ZMQ_TYPE), ZMQ_DEALER);
  EXPECT_EQ(option_int(handle, ZMQ_MECHANISM), ZMQ_CURVE);
  EXPECT_EQ(option_int(handle, ZMQ_CURVE_SERVER), 0);
  EXPECT_EQ(option_int(handle, ZMQ_LINGER), 0);
  // libzmq counts the terminating zero in the length of this text, hence the extra character in
  // the expected value.
  EXPECT_EQ(option_bytes(handle, ZMQ_LAST_ENDPOINT, 256), endpoint + '\0');

  // The capacity selects the form of a key: 32 asks for the raw bytes, 41 for Z85 text with its
  // terminator.
  const std::string public_key = option_bytes(handle, ZMQ_CURVE_PUBLICKEY, 32);
  const std::string secret_key = option_bytes(handle, ZMQ_CURVE_SECRETKEY, 32);
  ASSERT_EQ(public_key.size(), 32u);
  ASSERT_EQ(secret_key.size(), 32u);
  std::array<unsigned char, 32> derived{};
  // Multiplying the Curve25519 base point by the secret key gives the public key that belongs to
  // it, which shows that the two options were set from the same pair.
  ASSERT_EQ(crypto_scalarmult_base(derived.data(),
                                   reinterpret_cast<const unsigned char*>(secret_key.data())),
            0);
  EXPECT_EQ(std::string(derived.begin(), derived.end()), public_key) << "not one key pair";

  const std::string identity = option_bytes(handle, ZMQ_IDENTITY, 255);
  // 32 bytes make ten full groups of three and a rest of two, so base64 needs 11 * 4 = 44
  // characters, the last one padding.
  EXPECT_EQ(identity.size(), 44u);
  EXPECT_EQ(identity, base64_encode({reinterpret_cast<const std::uint8_t*>(public_key.data()),
                                     public_key.size()}));
  // Asked for with room for the terminator, libzmq hands the key back as Z85 text.
  EXPECT_EQ(option_bytes(handle, ZMQ_CURVE_SERVERKEY, 41), node.server_key_z85() + '\0');
  EXPECT_EQ(option_int(handle, ZMQ_IPV6), 0) << "IPv6 only for IPv6 literals";
}

TEST(SocketSetup, Ipv6LiteralsGetBracketsAndZmqIpv6BeforeTheConnect) {
  const node::LocalNode node = testing::started_node();
  const std::string port = std::to_string(node.port());
  struct Case {
    const char* address;
    const char* endpoint;
    int ipv6;
  };
  const Case cases[] = {
      {"::1", "tcp://[::1]:", 1},
      {"[::1]", "tcp://[::1]:", 1},
      {"localhost", "tcp://localhost:", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const ZmqContext context = testing::required(ZmqContext::create());
    // Stays -1 if the hook never runs, which matches neither expected value.
    int ipv6_at_connect = -1;
    std::string endpoint_seen;
    SetupSteps steps;
    steps.connecting = [&](std::string_view to) { endpoint_seen = to; };
    // The option is read in the hook because it has to be set before the connect: libzmq applies
    // most options only to connects made after they were set.
    const auto before_connect = [&](ZmqSocket& socket) {
      ipv6_at_connect = option_int(socket.handle(), ZMQ_IPV6);
    };
    // A ZeroMQ connect returns before any TCP connection exists, so success here does not need the
    // node to be listening on the address tried.
    auto connected = testing::connect_to_node(
        context, ProbeTarget{node.dest(), c.address, port, {}}, steps, before_connect);
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_EQ(ipv6_at_connect, c.ipv6);
    EXPECT_EQ(endpoint_seen, c.endpoint + port);
  }
}

TEST(SocketSetup, RefusedConnectReturnsTheTextAndLeavesNoSocket) {
  const node::LocalNode node = testing::started_node();
  // One port for each way to be wrong: empty, not a number, above 65535, and digits with a letter
  // after them, which a parser that stops at the first non-digit would accept.
  for (const char* port : {"", "abc", "70000", "5555x"}) {
    SCOPED_TRACE(port);
    const ZmqContext context = testing::required(ZmqContext::create());
    std::string endpoint_seen;
    SetupSteps steps;
    steps.connecting = [&](std::string_view to) { endpoint_seen = to; };
    const auto connected =
        testing::connect_to_node(context, ProbeTarget{node.dest(), "127.0.0.1", port, {}}, steps);
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error(), "Invalid argument");
    // The connecting step is reported before libzmq refuses, and with the port text exactly as
    // given.
    EXPECT_EQ(endpoint_seen, std::string("tcp://127.0.0.1:") + port);
    // Here the local context is still alive and is the one holder; a socket left open would make
    // the count 2.
    EXPECT_EQ(context.holders(), 1) << "the socket is closed before the error comes back";
  }
}

}  // namespace
}  // namespace curve_probe
