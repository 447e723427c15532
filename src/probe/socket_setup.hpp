// The CURVE client socket of a run: a DEALER socket with a key pair of its own, connecting to the
// node.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "errors/result.hpp"
#include "zmq/zmq_socket.hpp"

namespace curve_probe {

// Called with the socket once it is ready, right before it connects: the place to attach what
// watches the connection from its very start.
using BeforeConnect = std::function<void(ZmqSocket&)>;

// Makes the context, a DEALER socket and a fresh client key pair, sets the socket's identity
// (base64 of the client public key), CURVE keys (the server key derived from `dest`) and a linger
// of 0, prints "Trying to connect to " + the endpoint and connects to
// "tcp://" + `zmq_ip` + ":" + `zmq_port` (an IPv6 literal in brackets, with ZMQ_IPV6 set to 1
// before the connect: libzmq resolves IPv4 only without it and would only ever retry).
//
// On success prints "Connection should be created" and hands over the socket, which then holds
// the only share of the context. When the connect fails (a port text that is not a decimal
// number from 0 to 65535 fails as libzmq's refusal would, with EINVAL), prints the error's text,
// releases socket and context, and returns the text. Every other failure is a fatal stop.
//
// `before_connect`, when given, runs after the "Trying to connect to " line and before
// zmq_connect.
Result<ZmqSocket, std::string> connect_to_node(std::string_view dest, std::string_view zmq_ip,
                                               std::string_view zmq_port,
                                               const BeforeConnect& before_connect = {});

}  // namespace curve_probe
