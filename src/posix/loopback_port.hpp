// A TCP port that is free on 127.0.0.1, held so that nothing else takes it meanwhile.
#pragma once

#include <cstdint>

#include "errors/result.hpp"
#include "posix/file_descriptor.hpp"
#include "posix/posix_error.hpp"

namespace curve_probe {

// A port the kernel chose, and the socket bound to it (not listening), which keeps the kernel
// from choosing it again until it closes.
struct HeldPort {
  FileDescriptor socket;
  std::uint16_t port = 0;
};

// Binds a new TCP socket to 127.0.0.1 port 0 and reads the port back; the error of socket, bind
// or getsockname.
Result<HeldPort, PosixError> hold_loopback_port() noexcept;

}  // namespace curve_probe
