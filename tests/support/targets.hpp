// Loopback peers that lead the probe to each diagnosis it can reach on this machine: local nodes
// in their modes, raw TCP listeners, a closed port, a name that cannot resolve, bad input.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "errors/result.hpp"
#include "probe_command.hpp"

namespace curve_probe::e2e {

enum class Peer {
  AnsweringNode,     // ok
  SilentNode,        // no_reply
  InvalidUtf8Node,   // bad_reply
  HugeReplyNode,     // ok in a single run; bad_reply where a probe takes 1 MiB at most
  HugeFrameGreeter,  // bad_reply: a CURVE greeting, then a frame that declares 1 GiB
  OtherNodesKey,     // handshake_rejected: a CURVE node, and the dest of another one
  RefusingNode,      // auth_rejected: the node's ZAP handler refuses every client
  NodeWithoutCurve,  // not_curve: a ROUTER with the NULL mechanism
  PlainRouter,       // not_curve: a ROUTER with the PLAIN mechanism
  GarbagePeer,       // not_zeromq: bytes that are not ZeroMQ, then a hang-up
  SilentTcpPeer,     // no_handshake: accepts and never speaks
  ClosedPort,        // refused
  DroppingPeer,      // tcp_timeout: connection attempts go unanswered
  UnresolvableName,  // unresolved: run in a network namespace of its own
  MalformedKey,      // invalid_key
  BadPort,           // invalid_address
};

// What the probe is pointed at, with whatever serves there kept alive.
struct Target {
  std::string dest;
  std::string ip = "127.0.0.1";
  std::string port;
  std::optional<std::string> server_key;  // the Z85 key the probe must derive from dest
  std::shared_ptr<void> peer;             // the listener, if any; shared by copies
  bool own_network = false;               // the probe runs cut off from every network

  // "tcp://" + ip + ":" + port.
  std::string endpoint() const;
  // "--dest", dest, "--zmq_ip", ip, "--zmq_port", port, then `extra`.
  std::vector<std::string> args(const std::vector<std::string>& extra) const;
  // A run of the probe with args(extra), in a network namespace of its own where own_network
  // says so.
  ProbeCommand run(const std::vector<std::string>& extra) const;
};

// The target for `peer`, or why this machine cannot stage it (a kernel that answers connection
// attempts to a full accept queue leaves no way to drop them on loopback; a name look-up needs a
// network namespace to run in, and that needs root).
Result<Target, std::string> make_target(Peer peer);

}  // namespace curve_probe::e2e
