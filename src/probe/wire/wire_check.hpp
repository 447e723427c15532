// One look at the node's port from outside libzmq, for a probe whose connection failed: the
// address resolved where it is a name, then a TcpCheck that connects, sends our greeting and reads
// the node's. Never blocks; the probe waits on its descriptor beside its own sockets.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <variant>

#include "probe/address/async_resolver.hpp"
#include "probe/engine/descriptor_watch.hpp"
#include "probe/wire/tcp_check.hpp"

namespace curve_probe {

class WireCheck {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts with the address `zmq_ip` (an IP literal, or a name resolved for IPv4 as libzmq
  // resolves it) and `zmq_port`; nothing when the port is not a number. Ends by `deadline`.
  static std::optional<WireCheck> start(std::string_view zmq_ip, std::string_view zmq_port,
                                        Clock::time_point deadline);

  bool done() const noexcept { return done_; }
  // The descriptor to wait on, and for what: the look-up's, then the connection's; nothing
  // between steps and once done.
  std::optional<DescriptorWatch> watch() const noexcept;
  Clock::time_point deadline() const noexcept;
  // After a wait: what it reported for watch(), or nothing when only the time passed. Ends the
  // step under way once its deadline has passed.
  void advance(Readiness ready);

  // The TCP check's result once done; nothing when the name did not resolve or the time ran out
  // before a connection was tried.
  const std::optional<TcpCheckResult>& result() const noexcept { return result_; }

 private:
  explicit WireCheck(Clock::time_point deadline) : deadline_(deadline) {}
  void check(const SocketAddress& address);
  void settle_if_done();

  Clock::time_point deadline_;
  std::variant<std::monostate, AsyncResolver, TcpCheck> step_;
  std::optional<TcpCheckResult> result_;
  bool done_ = false;
};

}  // namespace curve_probe
