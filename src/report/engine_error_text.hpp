// An engine's error as the fatal stop of a front end shows it.
#pragma once

#include <string>

#include "probe/engine/engine_error.hpp"

namespace curve_probe {

// "waiting on the sockets failed: " + the cause.
std::string engine_error_message(const EngineError& error);

}  // namespace curve_probe
