// The probe's client socket made, set up and connected in one call, for tests that need a socket
// as a probe holds it.
#pragma once

#include <functional>
#include <string>

#include "errors/result.hpp"
#include "probe/connection/socket_setup.hpp"
#include "probe/engine/probe_request.hpp"
#include "zmq/zmq_context.hpp"
#include "zmq/zmq_socket.hpp"

namespace curve_probe::testing {

// A DEALER socket of `context`, set up for `target` as a single run sets it up (reporting
// `steps`) and connected to it;
// `before_connect` sees it right before the connect. The connect's error text where it was
// refused, the socket closed already; a fault of the set-up is thrown as std::runtime_error.
Result<ZmqSocket, std::string> connect_to_node(
    const ZmqContext& context, const ProbeTarget& target, const SetupSteps& steps = {},
    const std::function<void(ZmqSocket&)>& before_connect = {});

}  // namespace curve_probe::testing
