// How many bytes the node has sent a probe, counted by the kernel on the probe's TCP connections:
// libzmq holds every frame of a message until its last one has come, and says nothing of what it
// holds, so this count is what bounds a probe's memory against a node that sends without end.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace curve_probe {

// Bytes a probe may receive in all beyond the answer's own bound: the handshake and the framing
// of the frames (a few hundred bytes for an honest node).
inline constexpr std::int64_t ANSWER_FRAMING_ALLOWANCE = std::int64_t{64} << 10U;

// The sum of the kernel's count of bytes received (TCP_INFO's tcpi_bytes_received) on each
// connection the socket monitor reported, read with getsockopt alone: libzmq's own reading is
// left as it is. A connection's descriptor is taken from its CONNECTED event; since libzmq may
// have closed it and the number be another's by the time the event is read, a descriptor is
// taken only for a TCP socket connected to the node's port, and counted only while it is the
// same socket (its inode). Bytes that came on a connection after its last count and before
// libzmq closed it are not counted.
class ReceivedBytes {
 public:
  // `node_port`: the port the probe connects to.
  explicit ReceivedBytes(std::uint16_t node_port) noexcept : node_port_(node_port) {}

  // The monitor reported a connection on `fd`; counts what it has received so far.
  void connected(int fd) noexcept;
  // Counts what the connection has received since the last count; false once none is known.
  bool count() noexcept;
  // Whether a connection is being counted.
  bool counting() const noexcept { return fd_ >= 0; }
  std::int64_t total() const noexcept { return total_; }

 private:
  std::uint16_t node_port_;
  int fd_ = -1;
  ino_t inode_ = 0;
  std::uint64_t counted_ = 0;  // the connection's own count, as last read
  std::int64_t total_ = 0;
};

}  // namespace curve_probe
