// Why the local node could not start, or stopped serving: the step that failed and the error of
// the call it made.
#pragma once

#include <string>
#include <variant>

#include "posix/posix_error.hpp"
#include "zmq/zmq_error.hpp"

namespace curve_probe::node {

// The step of the node's start that failed.
enum class NodeStep {
  InitialisingSodium,   // sodium_init
  ConvertingKey,        // the Ed25519 pair to Curve25519
  CreatingContext,      // zmq_ctx_new
  CreatingSocket,       // zmq_socket
  SettingOption,        // zmq_setsockopt or zmq_ctx_set of the option `subject` names
  BindingZapHandler,    // the ZAP handler's inproc endpoint
  Binding,              // the endpoint `subject` names
  ReadingBoundAddress,  // ZMQ_LAST_ENDPOINT
  ReadingBoundPort,     // the port of the endpoint `subject` names
  SettingUpWakeUp,      // the inproc pair that stops the serving thread
  StartingThread,       // the serving thread
  Serving,              // zmq_poll in the serving thread, which then serves no more
};

struct NodeError {
  NodeStep step = NodeStep::CreatingSocket;
  // The option ("ZMQ_LINGER", ...) or the endpoint of the step; empty for the others.
  std::string subject;
  // libzmq's error, the thread start's errno, or nothing for a step that gives no error number.
  std::variant<std::monostate, ZmqError, PosixError> cause;

  // The sentence curve-probe-node ends with after "curve-probe-node: ", as "cannot bind
  // tcp://127.0.0.1:9701: Address already in use".
  std::string text() const;
};

}  // namespace curve_probe::node
