// A CurveZMQ server of our own that stands in for a validator node: it serves a ROUTER socket on
// a background thread, records every request and answers it the way its mode says.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "errors/result.hpp"
#include "node/base58_encode.hpp"
#include "node/node_error.hpp"
#include "node/node_ledger.hpp"

namespace curve_probe::node {

// How the node answers each request.
enum class ReplyMode {
  Answer,                 // one frame, ANSWER_TEXT
  Silent,                 // nothing
  InvalidUtf8,            // one frame, the two bytes 255 0
  Empty,                  // one empty frame
  TwoFramesFirstInvalid,  // the bytes 255 0, then ANSWER_TEXT, in one two-frame message
  Delayed,                // ANSWER_TEXT, `NodeConfig::delay` after the request came in
  HugeReply,              // one frame of HUGE_REPLY_BYTES: ANSWER_TEXT padded with blanks
  ManyFrames,             // one message of MANY_FRAMES_COUNT frames, each ANSWER_TEXT
};

// The reply text of the answering modes.
inline constexpr std::string_view ANSWER_TEXT = R"({"op":"LEDGER_STATUS","ok":true})";

inline constexpr std::size_t HUGE_REPLY_BYTES = std::size_t{64} << 20U;
inline constexpr std::size_t MANY_FRAMES_COUNT = 10'000;

// One request as it came off the wire.
struct Request {
  std::string identity;             // the peer's routing identity (the probe sets its own)
  std::vector<std::string> frames;  // the frames after the identity
};

struct NodeConfig {
  std::string address = "127.0.0.1";  // an IPv6 address may be given with or without brackets
  std::string port = "*";             // "*" = ephemeral
  ReplyMode mode = ReplyMode::Answer;
  std::chrono::milliseconds delay{0};  // for Delayed: reply this long after the request
  std::optional<std::array<std::uint8_t, 32>> seed;  // Ed25519 seed; random when absent
  bool ipv6 = false;                                 // sets ZMQ_IPV6 (for "::1")
  // false: a plain ROUTER with no security at all, which CURVE clients cannot talk to. The keys
  // exist all the same, so that a client can be given the dest of a node that is not CURVE.
  bool curve = true;
  // With `curve` false: the PLAIN mechanism as server (ZMQ_PLAIN_SERVER), which CURVE clients
  // cannot talk to either. With no ZAP handler, libzmq admits every name and password.
  bool plain = false;
  // true: a ZAP handler that refuses every client (status 400), so that the CURVE handshake ends
  // in an authentication failure, as with a node whose allow list lacks the client.
  bool refuse_clients = false;
  // With `refuse_clients`: the CURVE public keys it admits all the same (status 200), as a
  // validator's node port admits the pool's other validators and no one else.
  std::vector<std::array<std::uint8_t, 32>> admitted_clients;
  // libzmq I/O threads of the node's context: the CURVE handshakes run on them, so a node that
  // many clients reach at once serves them faster with more.
  int io_threads = 1;
  // With a pool ledger, the answer of the answer, two-frames, delayed and many-frames modes is
  // that of a validator holding it (ledger_answer) in place of ANSWER_TEXT.
  std::optional<NodeLedger> ledger;
  // Called on the serving thread after each request has been recorded; what it throws is dropped.
  std::function<void(const Request&)> on_request;
  // Called once on the serving thread where a call of its own fails (zmq_poll, but for EINTR),
  // after which the node serves no more: for a front end to say so rather than seem to serve.
  // What it throws is dropped.
  std::function<void(const NodeError&)> on_failure;
};

// The running node. Move-only; a moved-from node may only be destroyed or assigned to.
class LocalNode {
 public:
  // Binds tcp://address:port and starts serving; the step that failed, with libzmq's or
  // libsodium's reason, where it cannot. Its own copy of the seed is wiped either way.
  static Result<LocalNode, NodeError> start(NodeConfig config = {});
  // Stops serving and joins the serving thread.
  ~LocalNode();
  LocalNode(LocalNode&&) noexcept;
  LocalNode& operator=(LocalNode&&) noexcept;
  LocalNode(const LocalNode&) = delete;
  LocalNode& operator=(const LocalNode&) = delete;

  // The base58 text of the node's Ed25519 public key: the probe's --dest value.
  const std::string& dest() const;
  // The TCP port the node is bound to.
  std::uint16_t port() const;
  // The node's Curve25519 public key as 40 Z85 characters, the key a client must name.
  std::string server_key_z85() const;

  // A copy of every request received so far, in order of arrival. Safe from any thread.
  std::vector<Request> requests() const;
  std::size_t request_count() const;
  // Waits until at least `n` requests have come in or `limit` has passed; true in the first case.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const;

  // The error the serving thread stopped on (as on_failure heard it); nothing while it serves or
  // where only stop() ended it. Safe from any thread.
  std::optional<NodeError> failure() const;

  // Stops serving (replies still waiting in Delayed mode are dropped), joins the serving thread
  // and closes the socket, so that the port no longer takes connections. Idempotent; the keys,
  // port and recorded requests stay readable.
  void stop();

 private:
  LocalNode();

  struct State;
  std::unique_ptr<State> state_;
};

static_assert(!std::is_copy_constructible_v<LocalNode> &&
              std::is_nothrow_move_constructible_v<LocalNode> &&
              std::is_nothrow_move_assignable_v<LocalNode>);

}  // namespace curve_probe::node
