// Staging each peer.
#include "targets.hpp"

#include <memory>
#include <utility>

#include "free_port.hpp"
#include "hostile_peer.hpp"
#include "network_namespace.hpp"
#include "node/local_node.hpp"
#include "started_node.hpp"

namespace curve_probe::e2e {
namespace {

using node::LocalNode;
using node::NodeConfig;
using node::ReplyMode;

// Glibc's resolver refuses a label longer than 63 bytes before it sends any query, so this name
// fails to resolve before a query is made; the run is in a network namespace of its own all the
// same (`unshare -n`), so that a resolver that tried anyway could not reach anything.
const std::string UNRESOLVABLE = std::string(64, 'a') + ".example";

Target node_target(NodeConfig config) {
  auto node = std::make_shared<LocalNode>(testing::started_node(std::move(config)));
  Target target;
  target.dest = node->dest();
  target.port = std::to_string(node->port());
  target.server_key = node->server_key_z85();
  target.peer = std::move(node);
  return target;
}

Target node_target(ReplyMode mode) {
  NodeConfig config;
  config.mode = mode;
  return node_target(std::move(config));
}

// A dest whose node is gone: its key is well formed, and nobody serves it.
Target key_of_a_gone_node() {
  const LocalNode gone = testing::started_node();
  Target target;
  target.dest = gone.dest();
  target.port = std::to_string(gone.port());
  target.server_key = gone.server_key_z85();
  return target;
}

// A well-formed key at a name that cannot resolve. Built whole rather than by assigning to the
// fields of a gone node's target: g++ 12 at -O3 takes such an assignment for an overlapping
// copy (a false -Wrestrict).
Target unresolvable_target() {
  const Target gone = key_of_a_gone_node();
  return Target{.dest = gone.dest,
                .ip = UNRESOLVABLE,
                .port = "9",
                .server_key = gone.server_key,
                .peer = nullptr,
                .own_network = true};
}

template <typename Listener>
Target tcp_target(std::shared_ptr<Listener> listener) {
  Target target = key_of_a_gone_node();
  target.port = std::to_string(listener->port());
  target.peer = std::move(listener);
  return target;
}

}  // namespace

std::string Target::endpoint() const { return "tcp://" + ip + ":" + port; }

std::vector<std::string> Target::args(const std::vector<std::string>& extra) const {
  std::vector<std::string> all = {"--dest", dest, "--zmq_ip", ip, "--zmq_port", port};
  all.insert(all.end(), extra.begin(), extra.end());
  return all;
}

ProbeCommand Target::run(const std::vector<std::string>& extra) const {
  return {args(extra), own_network};
}

Result<Target, std::string> make_target(Peer peer) {
  switch (peer) {
    case Peer::AnsweringNode:
      return node_target(ReplyMode::Answer);
    case Peer::SilentNode:
      return node_target(ReplyMode::Silent);
    case Peer::InvalidUtf8Node:
      return node_target(ReplyMode::InvalidUtf8);
    case Peer::HugeReplyNode:
      return node_target(ReplyMode::HugeReply);
    case Peer::HugeFrameGreeter:
      // The size alone is refused: none of the frame's content needs to come.
      return tcp_target(std::make_shared<testing::HugeFramePeer>(std::uint64_t{1} << 30U, 0));
    case Peer::OtherNodesKey: {
      Target target = node_target(ReplyMode::Answer);
      const Target other = key_of_a_gone_node();
      target.dest = other.dest;
      target.server_key = other.server_key;
      return target;
    }
    case Peer::RefusingNode: {
      NodeConfig config;
      config.refuse_clients = true;
      return node_target(std::move(config));
    }
    case Peer::NodeWithoutCurve: {
      NodeConfig config;
      config.curve = false;
      return node_target(std::move(config));
    }
    case Peer::PlainRouter: {
      NodeConfig config;
      config.curve = false;
      config.plain = true;
      return node_target(std::move(config));
    }
    case Peer::GarbagePeer:
      return tcp_target(std::make_shared<testing::GarbagePeer>());
    case Peer::SilentTcpPeer:
      return tcp_target(std::make_shared<testing::SilentTcpPeer>());
    case Peer::ClosedPort: {
      // Held bound for as long as the target lives: a port given up may be taken meanwhile by
      // another test's listener, which would answer.
      auto closed = std::make_shared<testing::ClosedPort>(testing::hold_closed_port());
      Target target = key_of_a_gone_node();
      target.port = std::to_string(closed->port);
      target.peer = std::move(closed);
      return target;
    }
    case Peer::DroppingPeer: {
      auto dropping = std::make_shared<testing::DroppingPeer>();
      if (!dropping->drops()) {
        return Err{std::string("this kernel answers connection attempts to a full accept queue")};
      }
      return tcp_target(std::move(dropping));
    }
    case Peer::UnresolvableName:
      if (auto problem = testing::network_namespace_problem()) return Err{std::move(*problem)};
      return unresolvable_target();
    case Peer::MalformedKey: {
      Target target = key_of_a_gone_node();
      target.dest = "0OIl";  // none of these is a base58 digit
      target.server_key = std::nullopt;
      return target;
    }
    case Peer::BadPort: {
      Target target = key_of_a_gone_node();
      target.port = "70000";
      return target;
    }
  }
  return Err{std::string("no such peer")};
}

}  // namespace curve_probe::e2e
