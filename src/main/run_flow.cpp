// The run flow: set-up, probe, verdict and hints, release.
#include "main/run_flow.hpp"

#include "errors/console.hpp"
#include "errors/fatal_stop.hpp"
#include "errors/quoted.hpp"
#include "main/failure_hints.hpp"
#include "probe/ledger_status.hpp"
#include "probe/socket_setup.hpp"

namespace curve_probe {

int run_flow(const ProbeOptions& options, ArgumentSequence& /*args*/) {
  auto connected = connect_to_node(options.dest, options.zmq_ip, options.zmq_port);
  // The set-up has printed the text already and released socket and context.
  if (!connected) fatal_stop(quoted(connected.error()));
  ZmqSocket& socket = connected.value();

  const auto status = check_ledger_status(socket, options.timeout, options.tries_count);
  if (status) {
    print_line("ZMQ CONNECTION IS POSSIBLE!!!");
  } else {
    print_line("Error: " + status.error());
    print_failure_hints(options.dest, options.zmq_ip, options.zmq_port);
  }
  return 0;  // the socket is closed and the context ended on the way out
}

}  // namespace curve_probe
