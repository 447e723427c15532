// What a step of a probe waits for on a plain descriptor (a TCP socket, an eventfd), and what a
// wait found there: the words the probe's steps and the engine's event set share.
#pragma once

#include <cstdint>

namespace curve_probe {

// What the descriptor is waited for.
enum class Interest : std::uint8_t {
  Read,   // input, or the end of the peer's stream
  Write,  // room to send, or the end of a connect
};

// One descriptor to watch and for what.
struct DescriptorWatch {
  int fd = -1;
  Interest interest = Interest::Read;

  friend bool operator==(const DescriptorWatch&, const DescriptorWatch&) = default;
};

// What a wait reported for a watched descriptor; nothing at all when only the time passed.
struct Readiness {
  bool readable = false;
  bool writable = false;
  bool failed = false;  // an error or a hang-up

  bool any() const noexcept { return readable || writable || failed; }
};

}  // namespace curve_probe
