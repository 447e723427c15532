// The engine's steps by name.
#include "report/engine_error_text.hpp"

#include <string_view>

namespace curve_probe {
namespace {

// Builds the message of an engine error from left to right: the step in words from step_name, then
// the option where one is named, then the cause.
std::string_view step_name(EngineStep step) {
  switch (step) {
    case EngineStep::CreatingContext:
      return "creating the ZeroMQ context";
    case EngineStep::ConfiguringContext:
      return "configuring the ZeroMQ context";
    case EngineStep::CreatingEventSet:
      return "creating the event set";
    case EngineStep::ReadingSocketEvents:
      return "reading the socket's events";
    case EngineStep::WatchingTraceSockets:
      return "watching the trace sockets";
    case EngineStep::WatchingSocket:
      return "watching the socket";
    case EngineStep::WatchingConnection:
      return "watching the connection";
    case EngineStep::WatchingWakeUp:
      return "watching the wake-up descriptor";
    case EngineStep::WaitingOnSockets:
      return "waiting on the sockets";
    case EngineStep::CreatingTraceEventSet:
      return "creating the trace's event set";
    case EngineStep::WaitingOnTraceSockets:
      return "waiting on the trace sockets";
  }
  // Reached only by a value outside the enumerators above; the message still reads as a sentence.
  return "a step of the engine";
}

}  // namespace

std::string engine_error_message(const EngineError& error) {
  // The colon belongs to the option, so an empty one leaves no stray separator before the cause.
  const std::string option = error.option.empty() ? std::string() : error.option + ": ";
  // The step's name is made a std::string first, as a string_view does not join to a literal with
  // +.
  return std::string(step_name(error.step)) + " failed: " + option + error.cause;
}

}  // namespace curve_probe
