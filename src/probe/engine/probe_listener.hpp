// What a probe reports as it goes. The engine never prints: the front ends listen.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "probe/connection/socket_monitor.hpp"
#include "probe/engine/probe_request.hpp"
#include "probe/wire/tcp_check.hpp"

namespace curve_probe {

// Every call comes from the engine's thread, in the order things happened to that probe. A
// listener may hear one probe or many (each call names its probe); the calls of different probes
// interleave. Each has an empty default, so a listener takes only what
// it needs.
class ProbeListener {
 public:
  virtual ~ProbeListener() = default;

  // The set-up derived the node's server key (Z85), before anything connects.
  virtual void server_key_derived(ProbeId /*id*/, std::string_view /*server_key_z85*/) {}
  // The socket is ready and about to connect to `endpoint`.
  virtual void connecting(ProbeId /*id*/, std::string_view /*endpoint*/) {}
  // zmq_connect refused the endpoint; `error_text` is libzmq's. The probe ends next (after the
  // end of its try, where the connect came after a name look-up).
  virtual void connect_failed(ProbeId /*id*/, std::string_view /*error_text*/) {}
  // zmq_connect took the endpoint: libzmq connects in the background. With `resolve_names`, for
  // a host name: the probe looks it up and connects in the background, as libzmq would.
  virtual void connected(ProbeId /*id*/) {}
  // The request went out (queued, to be sent once connected; with `resolve_names`, for a host
  // name, held by the probe until the name's address is known).
  virtual void sent(ProbeId /*id*/) {}
  // The request could not be sent; the probe ends next.
  virtual void send_failed(ProbeId /*id*/, std::string_view /*error_text*/) {}
  // Try `index` (from 0) begins: it waits `timeout` seconds. A wait too long to count in
  // milliseconds ends the probe right after this call, with no try_ended: its outcome's fault is
  // invalid_option (the timeout).
  virtual void try_started(ProbeId /*id*/, std::int32_t /*index*/, std::int64_t /*timeout*/) {}
  // One event from the socket monitor (with `diagnose`), or, for a host name the probe looks up
  // itself (`resolve_names`) and that did not resolve, the CONNECT_RETRIED libzmq would have
  // reported.
  virtual void monitor_event(ProbeId /*id*/, const TimedEvent& /*event*/) {}
  // A look at the node's port from outside libzmq ended `t_us` after the start: the plain
  // connect's error, or the greeting the node sent (with `diagnose`, after a failed attempt).
  virtual void wire_checked(ProbeId /*id*/, const TcpCheckResult& /*result*/,
                            std::int64_t /*t_us*/) {}
  // A frame of valid UTF-8 came back `t_us` after the start; the try ends with a reply.
  virtual void reply_received(ProbeId /*id*/, std::int64_t /*t_us*/) {}
  // A frame that is not UTF-8 came back; the try ends without a reply.
  virtual void bad_frame(ProbeId /*id*/, std::span<const std::uint8_t> /*frame*/) {}
  // Try `index` ended, with a reply or not.
  virtual void try_ended(ProbeId /*id*/, std::int32_t /*index*/, bool /*replied*/) {}
  // The probe has ended; its socket is closed right after this call. Where it could not run as
  // asked (a `dest` that is not a key, a wait too long to count, a call that should not fail),
  // `outcome.fault` says why and nothing else was tried.
  virtual void finished(ProbeId /*id*/, const ProbeOutcome& /*outcome*/) {}
};

}  // namespace curve_probe
