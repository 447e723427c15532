// A CURVE node that answers the request with one message of many large frames, as fast as the
// client takes them: the peer that makes a client hold a whole multipart message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

namespace curve_probe::testing {

// Serves a CURVE ROUTER on 127.0.0.1 and an ephemeral port on a background thread, under a key
// of its own; answers every request with one message of `frame_count` frames of `frame_bytes`
// blanks each (valid UTF-8: only the size is wrong). The frames share one buffer (libzmq's zero
// copy), so the node itself holds little of what it sends. Move-only.
class FloodingNode {
 public:
  // Throws std::runtime_error with libzmq's or libsodium's reason when it cannot serve.
  FloodingNode(std::size_t frame_bytes, std::size_t frame_count);
  ~FloodingNode();
  FloodingNode(FloodingNode&&) noexcept;
  FloodingNode& operator=(FloodingNode&&) noexcept;
  FloodingNode(const FloodingNode&) = delete;
  FloodingNode& operator=(const FloodingNode&) = delete;

  // The base58 verification key: the probe's --dest value.
  const std::string& dest() const;
  std::uint16_t port() const;
  // Requests answered so far. Safe from any thread.
  std::size_t request_count() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

static_assert(!std::is_copy_constructible_v<FloodingNode> &&
              std::is_nothrow_move_constructible_v<FloodingNode>);

}  // namespace curve_probe::testing
