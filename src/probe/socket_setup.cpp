// Setting up the CURVE client socket, step by step.
#include "probe/socket_setup.hpp"

#include <zmq.h>

#include <utility>

#include "errors/fatal_stop.hpp"
#include "keys/server_key.hpp"
#include "probe/base64.hpp"
#include "probe/client_key_pair.hpp"
#include "probe/endpoint.hpp"

namespace curve_probe {
namespace {

void set_or_stop(ZmqSocket& socket, int option, const char* name, const void* value,
                 std::size_t length, SourcePlace where = SourcePlace::current()) {
  if (auto set = socket.set_bytes_option(option, value, length); !set) {
    fatal_stop(std::string("setting the socket option ") + name + " failed: " + set.error().text(),
               where);
  }
}

}  // namespace

Result<ZmqSocket, std::string> connect_to_node(const ZmqContext& context, const ProbeTarget& target,
                                               const SetupSteps& steps) {
  auto created = ZmqSocket::create(context, ZMQ_DEALER);
  if (!created) fatal_stop("creating the ZeroMQ socket failed: " + created.error().text());
  return connect_to_node(std::move(created).value(), target, steps);
}

Result<ZmqSocket, ZmqError> make_client_socket(const ZmqContext& context) {
  auto created = ZmqSocket::create(context, ZMQ_DEALER);
  if (!created && created.error().kind() != ZmqErrorKind::Emfile) {
    fatal_stop("creating the ZeroMQ socket failed: " + created.error().text());
  }
  return created;
}

void set_up_client_socket(ZmqSocket& socket, const ProbeTarget& target, const SetupSteps& steps) {
  auto generated = ClientKeyPair::generate();
  if (!generated) fatal_stop("FIXME: " + generated.error().text());
  ClientKeyPair& keys = generated.value();

  const curve25519::PublicKey server_key =
      target.server_key ? *target.server_key : derive_curve_server_key(target.dest);
  const std::string server_key_text = encode_server_key_z85(server_key);
  if (steps.server_key_derived) steps.server_key_derived(server_key_text);

  const std::string identity = base64_encode(keys.public_key);
  set_or_stop(socket, ZMQ_IDENTITY, "ZMQ_IDENTITY", identity.data(), identity.size());
  set_or_stop(socket, ZMQ_CURVE_SECRETKEY, "ZMQ_CURVE_SECRETKEY", keys.secret_key.data(),
              keys.secret_key.size());
  keys.wipe_secret_key();  // libzmq holds its own copy from here on
  set_or_stop(socket, ZMQ_CURVE_PUBLICKEY, "ZMQ_CURVE_PUBLICKEY", keys.public_key.data(),
              keys.public_key.size());
  set_or_stop(socket, ZMQ_CURVE_SERVERKEY, "ZMQ_CURVE_SERVERKEY", server_key_text.data(),
              server_key_text.size());
  // Linger 0: a request queued for a node that never connected must not hold up termination. A
  // failure here costs only that, so it does not stop the set-up.
  (void)socket.set_int_option(ZMQ_LINGER, 0);
  // Without it libzmq resolves IPv4 only: an IPv6 literal would never be connected, only retried.
  if (is_ipv6_literal(target.zmq_ip)) {
    if (auto set = socket.set_int_option(ZMQ_IPV6, 1); !set) {
      fatal_stop("setting the socket option ZMQ_IPV6 failed: " + set.error().text());
    }
  }

  if (steps.connecting) steps.connecting(make_endpoint(target.zmq_ip, target.zmq_port));
}

Result<ZmqSocket, std::string> connect_to_node(ZmqSocket socket, const ProbeTarget& target,
                                               const SetupSteps& steps) {
  set_up_client_socket(socket, target, steps);
  if (steps.before_connect) steps.before_connect(socket);
  // libzmq would read "70000" as port 4464 and "5555x" as 5555 and probe a port the operator did
  // not name; such texts fail here exactly as the ports libzmq refuses itself ("abc", "").
  const Status<ZmqError> connected =
      is_port_number(target.zmq_port)
          ? socket.connect(make_endpoint(target.zmq_ip, target.zmq_port))
          : Err{ZmqError(ZmqErrorKind::Einval)};
  if (!connected) return Err{connected.error().text()};  // the socket closes on the way out
  return socket;
}

}  // namespace curve_probe
