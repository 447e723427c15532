// A loopback port to point at where nothing must answer, or to give a server to listen on.
#pragma once

#include <cstdint>

namespace curve_probe::testing {

// A port of 127.0.0.1 that nothing listens on: bound for a moment, then let go, so that the
// kernel does not hand it out again soon. Throws std::runtime_error where none can be bound.
std::uint16_t free_port();

}  // namespace curve_probe::testing
