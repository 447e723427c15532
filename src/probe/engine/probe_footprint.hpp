// What one open probe holds of the process's resources, for the front ends that size the limits
// of a run of many probes.
#pragma once

#include <cstddef>

namespace curve_probe {

// Sockets of the engine's context one open probe holds with its monitor: the DEALER, the PAIR
// libzmq reports events from and the PAIR that receives them.
inline constexpr std::size_t SOCKETS_PER_PROBE = 3;

// File descriptors to allow for each open probe. A probe itself holds at most 5: a mailbox (an
// eventfd) for each of its three sockets, the TCP connection, and either its look-up's eventfd
// or its wire check's socket. The other 2 are for probes that ended and whose sockets libzmq's
// reaper thread has yet to close. The most a pool run held (bench/pool_open_files.sh, counted in
// /proc/<pid>/fd, the process's own dozen included): 7.2 per open probe with 8 at once, 6.8 with
// 64, 4.4 with 256 and with 1,000; the front ends' base allowance covers the rest of small runs.
inline constexpr std::size_t FILES_PER_PROBE = 7;

}  // namespace curve_probe
