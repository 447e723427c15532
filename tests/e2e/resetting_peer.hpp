// A TCP listener on 127.0.0.1 that resets every connection it accepts: the client gets a RST, not
// an orderly close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace curve_probe::e2e {

// Accepts on a background thread until destroyed. Not copied or moved.
class ResettingPeer {
 public:
  // Throws std::runtime_error with the system's reason when listening fails.
  ResettingPeer();
  ~ResettingPeer();
  ResettingPeer(const ResettingPeer&) = delete;
  ResettingPeer& operator=(const ResettingPeer&) = delete;

  std::uint16_t port() const;
  // How many connections were accepted (and reset) so far. Safe from any thread.
  std::size_t connection_count() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace curve_probe::e2e
