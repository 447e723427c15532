// The words of the node's start errors, and of a serving thread's end on one.
#include "node/node_error.hpp"

#include <cstring>

namespace curve_probe::node {
namespace {

// Gives the phrase that NodeError::text() puts before the cause. SettingOption, Binding and
// ReadingBoundPort splice in `subject`, so an error with one of these steps needs it filled:
// "ZMQ_LINGER" gives "setting ZMQ_LINGER failed".
std::string step_text(const NodeError& error) {
  switch (error.step) {
    case NodeStep::InitialisingSodium:
      return "libsodium could not be initialised";
    case NodeStep::ConvertingKey:
      return "libsodium refused to convert the node's Ed25519 key";
    case NodeStep::CreatingContext:
      return "zmq_ctx_new failed";
    case NodeStep::CreatingSocket:
      return "zmq_socket failed";
    case NodeStep::SettingOption:
      return "setting " + error.subject + " failed";
    case NodeStep::BindingZapHandler:
      return "cannot bind the ZAP handler";
    case NodeStep::Binding:
      return "cannot bind " + error.subject;
    case NodeStep::ReadingBoundAddress:
      return "reading ZMQ_LAST_ENDPOINT failed";
    case NodeStep::ReadingBoundPort:
      return "no port in the bound endpoint " + error.subject;
    case NodeStep::SettingUpWakeUp:
      return "cannot set up the wake-up pair";
    case NodeStep::StartingThread:
      // Empty so that text() can give the system's reason with no prefix; an error with this step
      // therefore needs a PosixError cause, or its sentence says nothing.
      return {};
    case NodeStep::Serving:
      return "the node stopped serving: zmq_poll failed";
  }
  // Reached only by a value outside the enumerators, as each of them returns above.
  return "starting the node failed";
}

}  // namespace

std::string NodeError::text() const {
  std::string text = step_text(*this);
  if (const auto* zmq = std::get_if<ZmqError>(&cause)) return text + ": " + zmq->text();
  // The thread's start says only the system's reason, as std::thread's own error does.
  if (const auto* posix = std::get_if<PosixError>(&cause)) {
    const std::string reason = std::strerror(posix->number);
    return text.empty() ? reason : text + ": " + reason;
  }
  // With no error number, as for ConvertingKey, the phrase is the whole sentence.
  return text;
}

}  // namespace curve_probe::node
