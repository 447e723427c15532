// Peers that are not CurveZMQ nodes at all, for testing how a client copes with them: plain TCP
// listeners on 127.0.0.1 that say nothing, say something that is not ZeroMQ, hang up, reset the
// connection, never answer a connection attempt, or greet as a CURVE node and then declare a
// frame of any size.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>

namespace curve_probe::testing {

// What a TcpPeer does with each connection it accepts.
enum class TcpBehaviour {
  Silent,   // keeps the connection open and never writes
  Garbage,  // writes GARBAGE_BYTES, then closes
  Close,    // closes at once
  Reset,    // closes at once with a linger of zero: the client gets a RST, not an orderly close
};

// Not a ZeroMQ greeting in any version: it does not begin with the 0xFF signature byte.
inline constexpr std::string_view GARBAGE_BYTES = "HTTP/1.0 400 Bad Request\r\n\r\nnot zeromq\n";

// A TCP listener on 127.0.0.1 and an ephemeral port that treats every connection as its
// behaviour says, on a background thread, until destroyed or stopped. Move-only.
class TcpPeer {
 public:
  // Throws std::runtime_error with the system's reason when listening fails.
  explicit TcpPeer(TcpBehaviour behaviour);
  ~TcpPeer();
  TcpPeer(TcpPeer&&) noexcept;
  TcpPeer& operator=(TcpPeer&&) noexcept;
  TcpPeer(const TcpPeer&) = delete;
  TcpPeer& operator=(const TcpPeer&) = delete;

  std::uint16_t port() const;
  // How many connections were accepted so far. Safe from any thread.
  std::size_t connection_count() const;
  // Waits until at least `n` connections were accepted or `limit` has passed; true in the first
  // case.
  bool wait_for_connections(std::size_t n, std::chrono::milliseconds limit) const;
  // Stops accepting, closes every connection still open and joins the thread. Idempotent.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

static_assert(!std::is_copy_constructible_v<TcpPeer> &&
              std::is_nothrow_move_constructible_v<TcpPeer>);

// Accepts and holds connections without a word: a client's greeting is never answered.
class SilentTcpPeer : public TcpPeer {
 public:
  SilentTcpPeer() : TcpPeer(TcpBehaviour::Silent) {}
};

// Answers a connection with bytes that are not ZeroMQ, then hangs up.
class GarbagePeer : public TcpPeer {
 public:
  GarbagePeer() : TcpPeer(TcpBehaviour::Garbage) {}
};

// Hangs up on every connection as soon as it is accepted.
class ClosingPeer : public TcpPeer {
 public:
  ClosingPeer() : TcpPeer(TcpBehaviour::Close) {}
};

// Resets every connection as soon as it is accepted.
class ResettingPeer : public TcpPeer {
 public:
  ResettingPeer() : TcpPeer(TcpBehaviour::Reset) {}
};

// A listener on 127.0.0.1 whose accept queue is full and never drained: the kernel drops every
// further connection attempt without an answer, as a firewall that drops packets does, and the
// client's connect stays pending. Nothing runs in the background. Move-only.
class DroppingPeer {
 public:
  // Listens with the shortest queue and fills it with connections of its own. Throws
  // std::runtime_error with the system's reason when that fails.
  DroppingPeer();
  ~DroppingPeer();
  DroppingPeer(DroppingPeer&&) noexcept;
  DroppingPeer& operator=(DroppingPeer&&) noexcept;
  DroppingPeer(const DroppingPeer&) = delete;
  DroppingPeer& operator=(const DroppingPeer&) = delete;

  std::uint16_t port() const;
  // True when, at construction, a connection attempt went unanswered for a while: where the
  // kernel answers attempts to a full queue otherwise, this peer drops nothing.
  bool drops() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

static_assert(!std::is_copy_constructible_v<DroppingPeer> &&
              std::is_nothrow_move_constructible_v<DroppingPeer>);

// A ZMTP 3.0 greeting with the CURVE mechanism, as a CURVE node sends it.
extern const std::array<std::uint8_t, 64> CURVE_GREETING;

// Greets each connection as a CURVE node does (CURVE_GREETING), then, without waiting for the
// client's handshake, sends the header of one frame that declares `declared_bytes` and then up to
// `sent_bytes` of its content, as fast as the client takes them. A client that allocates what a
// peer declares fills that much memory here. Each connection is served on a thread of its own
// until the client goes, its bytes are all sent, or the peer stops; it is then held open, silent.
// Move-only.
class HugeFramePeer {
 public:
  // Throws std::runtime_error with the system's reason when listening fails.
  HugeFramePeer(std::uint64_t declared_bytes, std::uint64_t sent_bytes);
  ~HugeFramePeer();
  HugeFramePeer(HugeFramePeer&&) noexcept;
  HugeFramePeer& operator=(HugeFramePeer&&) noexcept;
  HugeFramePeer(const HugeFramePeer&) = delete;
  HugeFramePeer& operator=(const HugeFramePeer&) = delete;

  std::uint16_t port() const;
  // How many connections were accepted so far. Safe from any thread.
  std::size_t connection_count() const;
  // Waits until the sending has ended on at least `n` connections (the client went or every byte
  // was sent) or `limit` has passed; true in the first case.
  bool wait_for_ended(std::size_t n, std::chrono::milliseconds limit) const;
  // The most bytes of frame content that one connection took, so far.
  std::uint64_t most_taken() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

static_assert(!std::is_copy_constructible_v<HugeFramePeer> &&
              std::is_nothrow_move_constructible_v<HugeFramePeer>);

}  // namespace curve_probe::testing
