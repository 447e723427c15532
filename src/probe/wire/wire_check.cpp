// The two steps of a wire check.
#include "probe/wire/wire_check.hpp"

#include <sys/socket.h>

#include <utility>

#include "probe/address/endpoint.hpp"
#include "probe/address/socket_address.hpp"

namespace curve_probe {

// Runs a wire check one step at a time, the step under way held in step_: a name goes through an
// AsyncResolver first, an IP literal straight to a TcpCheck. The caller waits on watch() until
// deadline(), then calls advance(), which drives the step and expires it when overdue. After every
// start or move settle_if_done() begins the next step or records the outcome, so a check can be
// done as soon as start() returns it.
std::optional<WireCheck> WireCheck::start(std::string_view zmq_ip, std::string_view zmq_port,
                                          Clock::time_point deadline) {
  const auto port = parse_port(zmq_port);
  if (!port) return std::nullopt;
  WireCheck check(deadline);
  if (const auto literal = SocketAddress::from_literal(zmq_ip, *port)) {
    check.check(*literal);
  } else {
    // libzmq looks names up for IPv4 alone unless told otherwise, which the probe never is for a
    // name: the check must reach the address libzmq tried.
    check.step_ = AsyncResolver::start(zmq_ip, zmq_port, deadline, AF_INET);
    check.settle_if_done();
  }
  return check;
}

void WireCheck::check(const SocketAddress& address) {
  step_ = TcpCheck::start(address, deadline_);
  settle_if_done();
}

std::optional<DescriptorWatch> WireCheck::watch() const noexcept {
  if (const auto* resolver = std::get_if<AsyncResolver>(&step_)) return resolver->watch();
  if (const auto* tcp = std::get_if<TcpCheck>(&step_)) return tcp->watch();
  return std::nullopt;
}

WireCheck::Clock::time_point WireCheck::deadline() const noexcept {
  if (const auto* tcp = std::get_if<TcpCheck>(&step_)) return tcp->deadline();
  return deadline_;
}

void WireCheck::advance(Readiness ready) {
  if (done_) return;
  // Taken before the step moves but acted on after it, so what the wait reported still counts at
  // the deadline and only a step left unfinished is expired.
  const bool due = Clock::now() >= deadline();
  if (auto* resolver = std::get_if<AsyncResolver>(&step_)) {
    resolver->advance(ready);
    if (!resolver->done() && due) resolver->expire();
  } else if (auto* tcp = std::get_if<TcpCheck>(&step_)) {
    tcp->advance(ready);
    if (!tcp->done() && due) tcp->expire();
  }
  settle_if_done();
}

void WireCheck::settle_if_done() {
  if (auto* resolver = std::get_if<AsyncResolver>(&step_)) {
    if (!resolver->done()) return;
    const ResolveResult& resolved = resolver->result();
    if (resolved.error || resolved.addresses.empty()) {
      done_ = true;  // the monitor's own reason (unresolved) stands
      return;
    }
    // Copied out before the call: check() assigns step_, which destroys the resolver and whatever
    // it holds, the list of addresses included.
    const SocketAddress address = resolved.addresses.front();
    check(address);
    return;
  }
  if (auto* tcp = std::get_if<TcpCheck>(&step_)) {
    if (!tcp->done()) return;
    result_ = tcp->result();
    done_ = true;
  }
}

}  // namespace curve_probe
