// The client socket's set-up and connect, as a probe makes them.
#include "client_socket.hpp"

#include <stdexcept>
#include <utility>

namespace curve_probe::testing {

Result<ZmqSocket, std::string> connect_to_node(
    const ZmqContext& context, const ProbeTarget& target, const SetupSteps& steps,
    const std::function<void(ZmqSocket&)>& before_connect) {
  auto made = make_client_socket(context);
  if (!made) throw std::runtime_error("no room for a socket: " + made.error().text());
  ZmqSocket socket = std::move(made).value();
  if (auto set_up = set_up_client_socket(socket, target, SINGLE_RUN_ANSWER_BYTES, steps); !set_up) {
    throw std::runtime_error(
        "the set-up failed: " + std::string(reason_code(set_up.error().reason)) + " " +
        set_up.error().option + ": " + set_up.error().error_text);
  }
  if (before_connect) before_connect(socket);
  if (auto connected = connect_client_socket(socket, target.zmq_ip, target.zmq_port); !connected) {
    return Err{connected.error().text()};  // the socket closes on the way out
  }
  return socket;
}

}  // namespace curve_probe::testing
