// The flooding node over the libzmq C API: a ROUTER with the CURVE server role, polled with a
// short time-out so that it notices when it is to stop.
#include "flooding_node.hpp"

#include <zmq.h>

#include <array>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "node/base58_encode.hpp"
#include "node/node_keys.hpp"
#include "required.hpp"

namespace curve_probe::testing {
namespace {

[[noreturn]] void fail(const std::string& what) {
  // Reads libzmq's error of the calling thread, so it must run right after the failed call, before
  // another one can overwrite it.
  throw std::runtime_error(what + ": " + zmq_strerror(zmq_errno()));
}

constexpr long POLL_MS = 50;

}  // namespace

// Lives on the heap behind `state_`, so its address stays the same when a FloodingNode is moved
// and the reference held by the running thread stays valid.
struct FloodingNode::State {
  std::string frame;  // the one buffer every frame points into
  std::size_t frame_count = 0;
  std::string dest;
  std::uint16_t port = 0;
  void* context = nullptr;
  void* router = nullptr;
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> requests{0};
  std::thread thread;

  // The join comes before the close because a libzmq socket must not be used by two threads at
  // once. An idle thread sees `stopping` within about POLL_MS. Also cleans up after a constructor
  // that threw halfway, hence the checks for a thread or handles that were never made.
  ~State() {
    stopping = true;
    if (thread.joinable()) thread.join();
    if (router != nullptr) zmq_close(router);
    // The frames still queued point into `frame`: the context ends before it goes.
    if (context != nullptr) zmq_ctx_term(context);
  }

  void serve() {
    while (!stopping) {
      zmq_pollitem_t item{router, 0, ZMQ_POLLIN, 0};
      // A time-out (0) and an error (-1) both lead back to the check of `stopping`.
      if (zmq_poll(&item, 1, POLL_MS) <= 0) continue;
      std::vector<zmq_msg_t> request;
      bool more = true;
      while (more) {
        zmq_msg_t part;
        zmq_msg_init(&part);
        if (zmq_msg_recv(&part, router, ZMQ_DONTWAIT) < 0) {
          zmq_msg_close(&part);
          break;
        }
        more = zmq_msg_more(&part) != 0;
        request.push_back(part);
      }
      // A ROUTER puts the sender's routing id in front of each message it receives, so the first
      // part is the address for the answer.
      if (!request.empty()) answer(request.front());
      for (zmq_msg_t& part : request) zmq_msg_close(&part);
      ++requests;
    }
  }

  void answer(zmq_msg_t& identity) {
    zmq_msg_t routing;
    zmq_msg_init(&routing);
    zmq_msg_copy(&routing, &identity);
    if (zmq_msg_send(&routing, router, ZMQ_SNDMORE) < 0) {
      // A successful send takes over the message; after a failed one it still has to be closed
      // here.
      zmq_msg_close(&routing);
      return;
    }
    for (std::size_t i = 0; i < frame_count; ++i) {
      zmq_msg_t part;
      // With no free function libzmq leaves the buffer alone, so `frame` must stay unchanged and
      // alive while any frame is queued.
      zmq_msg_init_data(&part, frame.data(), frame.size(), nullptr, nullptr);
      // With a `frame_count` of 3, frames 0 and 1 carry ZMQ_SNDMORE and frame 2 ends the message.
      const int flags = i + 1 < frame_count ? ZMQ_SNDMORE : 0;
      if (zmq_msg_send(&part, router, flags) < 0) {
        zmq_msg_close(&part);
        return;
      }
    }
  }
};

FloodingNode::FloodingNode(std::size_t frame_bytes, std::size_t frame_count)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.frame.assign(frame_bytes, ' ');
  s.frame_count = frame_count;
  s.context = zmq_ctx_new();
  if (s.context == nullptr) fail("zmq_ctx_new failed");
  s.router = zmq_socket(s.context, ZMQ_ROUTER);
  if (s.router == nullptr) fail("zmq_socket failed");
  {
    const node::NodeKeys keys = required(node::NodeKeys::derive(std::nullopt));
    const int on = 1;
    const auto secret = keys.curve25519_secret();
    if (zmq_setsockopt(s.router, ZMQ_CURVE_SERVER, &on, sizeof on) != 0 ||
        zmq_setsockopt(s.router, ZMQ_CURVE_SECRETKEY, secret.data(), secret.size()) != 0) {
      fail("setting the CURVE server options failed");
    }
    s.dest = node::base58_encode(keys.ed25519_public());
  }
  // Without this, zmq_ctx_term could wait indefinitely for a client that no longer reads its
  // queued frames.
  const int linger = 0;
  (void)zmq_setsockopt(s.router, ZMQ_LINGER, &linger, sizeof linger);
  if (zmq_bind(s.router, "tcp://127.0.0.1:*") != 0) fail("binding tcp://127.0.0.1:* failed");
  std::array<char, 256> endpoint{};
  std::size_t size = endpoint.size();
  if (zmq_getsockopt(s.router, ZMQ_LAST_ENDPOINT, endpoint.data(), &size) != 0) {
    fail("reading the bound endpoint failed");
  }
  const std::string bound(endpoint.data());
  s.port = static_cast<std::uint16_t>(std::stoul(bound.substr(bound.rfind(':') + 1)));
  // Started last: the thread then owns the router, and `dest` and `port` no longer change, so they
  // are read without a lock.
  s.thread = std::thread([&s] { s.serve(); });
}

FloodingNode::~FloodingNode() = default;
FloodingNode::FloodingNode(FloodingNode&&) noexcept = default;
FloodingNode& FloodingNode::operator=(FloodingNode&&) noexcept = default;

const std::string& FloodingNode::dest() const { return state_->dest; }
std::uint16_t FloodingNode::port() const { return state_->port; }
std::size_t FloodingNode::request_count() const { return state_->requests; }

}  // namespace curve_probe::testing
