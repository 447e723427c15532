// The CURVE client socket of one probe: a DEALER socket with a key pair of its own, connecting to
// the node.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "errors/result.hpp"
#include "probe/engine/probe_request.hpp"
#include "zmq/zmq_context.hpp"
#include "zmq/zmq_socket.hpp"

namespace curve_probe {

// What the set-up tells its caller on the way, in this order; each may be left empty.
struct SetupSteps {
  // The node's server key (Z85), once derived and before anything is set on the socket.
  std::function<void(std::string_view server_key_z85)> server_key_derived;
  // The socket is ready; it connects to `endpoint` next.
  std::function<void(std::string_view endpoint)> connecting;
};

// Makes a DEALER socket in `context`: the socket, or EMFILE when the context has as many sockets
// as ZMQ_MAX_SOCKETS allows or no descriptor is left for the socket's mailbox (the sockets of
// probes just ended count until libzmq has reaped them), for a caller that waits for room, or
// another error of libzmq's.
Result<ZmqSocket, ZmqError> make_client_socket(const ZmqContext& context);

// Sets the client socket up for `target` before it connects: a fresh client key pair, the server
// key derived from `target.dest` (unless the target carries it), the socket's identity (base64 of
// the client public key), CURVE keys, ZMQ_MAXMSGSIZE for frames that carry up to
// `max_answer_bytes` (libzmq drops the connection on a frame that declares more, before it
// allocates room for it; the CURVE handshake's own commands need a few hundred bytes), a linger
// of 0 and, for an IPv6 literal, ZMQ_IPV6 (libzmq resolves IPv4 only without it and would only
// ever retry). Reports server_key_derived and then
// connecting (with the endpoint as the target names it). The client's secret key is wiped once
// libzmq holds its copy. Prints nothing.
//
// The fault where it could not: invalid_key for a `dest` that is not a verification key (before
// anything is reported), internal_error for a call that should not fail.
Status<ProbeFault> set_up_client_socket(ZmqSocket& socket, const ProbeTarget& target,
                                        std::int64_t max_answer_bytes,
                                        const SetupSteps& steps = {});

// Connects the set-up socket to "tcp://" + `zmq_ip` + ":" + `zmq_port` (an IPv6 literal in
// brackets). A port text that is not a decimal number from 0 to 65535 fails as libzmq's refusal
// would, with EINVAL: libzmq itself would read "70000" as port 4464 and "5555x" as 5555.
Status<ZmqError> connect_client_socket(ZmqSocket& socket, std::string_view zmq_ip,
                                       std::string_view zmq_port);

}  // namespace curve_probe
