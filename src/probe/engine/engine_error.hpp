// What stops an engine: a call on its own wait that should not fail. Facts for the front end,
// which ends the process on them (report/engine_error_text.hpp words them).
#pragma once

#include <string>

#include "errors/fatal_stop.hpp"

namespace curve_probe {

// The engine's step that failed.
enum class EngineStep {
  CreatingContext,
  ConfiguringContext,
  CreatingEventSet,
  ReadingSocketEvents,
  WatchingTraceSockets,
  WatchingSocket,
  WatchingConnection,
  WatchingWakeUp,
  WaitingOnSockets,
  CreatingTraceEventSet,
  WaitingOnTraceSockets,
};

struct EngineError {
  EngineStep step = EngineStep::WaitingOnSockets;
  std::string cause;  // the failed call's own error text
  // Where in the engine it was met: the front end's stop is raised there.
  SourcePlace where = SourcePlace::current();
  // For ConfiguringContext: the context option set or read ("ZMQ_IO_THREADS").
  std::string option{};
};

}  // namespace curve_probe
