// The CURVE client socket of one probe: a DEALER socket with a key pair of its own, connecting to
// the node.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "errors/result.hpp"
#include "probe/probe_request.hpp"
#include "zmq/zmq_context.hpp"
#include "zmq/zmq_socket.hpp"

namespace curve_probe {

// What the set-up tells its caller on the way, in this order; each may be left empty.
struct SetupSteps {
  // The node's server key (Z85), once derived and before anything is set on the socket.
  std::function<void(std::string_view server_key_z85)> server_key_derived;
  // The socket is ready; it connects to `endpoint` next.
  std::function<void(std::string_view endpoint)> connecting;
  // Right before zmq_connect: the place to attach what watches the connection from its start.
  std::function<void(ZmqSocket&)> before_connect;
};

// Makes a DEALER socket in `context` and a fresh client key pair, derives the server key from
// `target.dest` (unless the target carries it; a malformed key is a fatal stop, invalid_key), sets
// the socket's identity (base64 of the client public key), CURVE keys and a linger of 0, and
// connects to "tcp://" + `zmq_ip` + ":" + `zmq_port` (an IPv6 literal in brackets, with ZMQ_IPV6
// set to 1 before the connect: libzmq resolves IPv4 only without it and would only ever retry).
// The client's secret key is wiped once libzmq holds its copy. Prints nothing.
//
// The connected socket, or, when the connect fails (a port text that is not a decimal number from
// 0 to 65535 fails as libzmq's refusal would, with EINVAL), the error's text, the socket already
// closed. Every other failure is a fatal stop.
Result<ZmqSocket, std::string> connect_to_node(const ZmqContext& context, const ProbeTarget& target,
                                               const SetupSteps& steps = {});

// The same in two steps, for a caller that waits where libzmq has no room for a socket: the
// DEALER socket, or EMFILE when the context has as many sockets as ZMQ_MAX_SOCKETS allows or no
// descriptor is left for the socket's mailbox (the sockets of probes just ended count until
// libzmq has reaped them); any other failure is a fatal stop.
Result<ZmqSocket, ZmqError> make_client_socket(const ZmqContext& context);
// Then the rest of connect_to_node on that socket.
Result<ZmqSocket, std::string> connect_to_node(ZmqSocket socket, const ProbeTarget& target,
                                               const SetupSteps& steps = {});
// Only the set-up before the connect, for a caller that connects the socket itself later (to the
// address it has looked up for the target's host name): the key pair, the server key and the
// options, reporting server_key_derived and connecting (with the endpoint as the target names
// it); before_connect is not called. Every failure is a fatal stop.
void set_up_client_socket(ZmqSocket& socket, const ProbeTarget& target,
                          const SetupSteps& steps = {});

}  // namespace curve_probe
