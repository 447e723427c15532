// An engine's error as the fatal stop of a front end shows it.
#pragma once

#include <string>

#include "probe/engine/engine_error.hpp"

namespace curve_probe {

// "waiting on the sockets failed: " + the cause; "configuring the ZeroMQ context failed:
// ZMQ_IO_THREADS: " + the cause for a context option.
std::string engine_error_message(const EngineError& error);

}  // namespace curve_probe
