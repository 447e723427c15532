// What one open probe holds of the process's resources, for the front ends that size the limits
// of a run of many probes.
#pragma once

#include <cstddef>

namespace curve_probe {

// Sockets of the engine's context one open probe holds with its monitor: the DEALER, the PAIR
// libzmq reports events from and the PAIR that receives them.
inline constexpr std::size_t SOCKETS_PER_PROBE = 3;

// File descriptors one open probe holds at most: a mailbox (an eventfd) for each of its three
// sockets, the TCP connection, and one of a look-up's eventfd or a wire check's socket.
inline constexpr std::size_t FILES_PER_PROBE = 5;

}  // namespace curve_probe
