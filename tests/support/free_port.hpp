// A loopback port to point at where nothing must answer, or to give a server to listen on, and a
// socket listening on one: the one place tests bind a port of 127.0.0.1 and read it back.
#pragma once

#include <cstdint>

#include "posix/file_descriptor.hpp"

namespace curve_probe::testing {

// A port of 127.0.0.1 that nothing listens on: bound for a moment, then let go, so that the
// kernel does not hand it out again soon. Throws std::runtime_error where none can be bound.
std::uint16_t free_port();

// A port of 127.0.0.1 bound and never listened on, held while the value lives: a connection to it
// is refused, and no other process can take the port meanwhile, as it may one given up. Throws
// std::runtime_error where none can be bound.
struct ClosedPort {
  FileDescriptor socket;
  std::uint16_t port = 0;
};
ClosedPort hold_closed_port();

// A TCP socket listening on 127.0.0.1 and an ephemeral port, and that port.
struct LoopbackListener {
  FileDescriptor socket;
  std::uint16_t port = 0;
};
// With `backlog` (0: a queue that the kernel keeps at its smallest). Throws std::runtime_error
// where the socket cannot be made, bound or listened on.
LoopbackListener listen_on_loopback(int backlog = 64);

}  // namespace curve_probe::testing
