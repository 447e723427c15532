// What one probe is asked to do, and what it found.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "errors/fatal_stop.hpp"
#include "errors/vantor_error.hpp"
#include "keys/public_key.hpp"
#include "probe/connection/diagnosis.hpp"
#include "probe/connection/socket_monitor.hpp"
#include "probe/engine/reason.hpp"
#include "probe/ledger/answer_size.hpp"
#include "probe/ledger/pool_ledger.hpp"
#include "probe/path/traced_path.hpp"
#include "probe/wire/greeting.hpp"
#include "probe/wire/wire_verdict.hpp"

namespace curve_probe {

// The node to probe, as the operator names it.
struct ProbeTarget {
  std::string dest;      // the node's verification key, base58
  std::string zmq_ip;    // address or host name, put into the endpoint as given
  std::string zmq_port;  // kept as text
  // The server key, when the caller has derived it from `dest` already (a checked targets
  // file); otherwise the probe derives it, and a malformed `dest` ends the probe with a fault
  // (invalid_key).
  std::optional<curve25519::PublicKey> server_key;
};

// How one probe runs.
struct ProbeSettings {
  std::int64_t timeout = 15;     // seconds per try; each try ends at its deadline or on a frame
  std::int32_t tries_count = 3;  // tries; none when 0 or less
  // Attach the socket monitor and diagnose the connection from its events. Without it the probe
  // makes exactly the libzmq calls of the plain run.
  bool diagnose = false;
  // With `diagnose`: end the tries as soon as the diagnosis has settled.
  bool fail_fast = false;
  // A cap on the probe's whole time, counted from its start (a scrape's own time-out); the probe
  // ends there with what it has seen so far.
  std::optional<std::chrono::milliseconds> time_limit;
  // Look a host name (is_host_name) up on a thread of its own first and connect libzmq to the
  // address found, so that a name whose name servers never answer holds up no other probe:
  // libzmq looks names up on its I/O thread, one at a time. The address is the one libzmq's own
  // look-up would take (the first IPv4 address of the answer); a name that does not resolve is
  // looked up again and, with `diagnose`, reported as libzmq reports it (CONNECT_RETRIED, at its
  // reconnect interval). The endpoint reported, the reasons and the step timings stay those of
  // the name. Off: libzmq looks the name up itself.
  bool resolve_names = false;
  // The largest frame taken from the node, in bytes of its content: libzmq drops the connection
  // on a frame that declares more, before it allocates room for it (bad_reply). This, not the
  // peer, bounds the memory a probe uses. A pool probe and a scrape take SHARED_ANSWER_BYTES.
  std::int64_t max_answer_bytes = SINGLE_RUN_ANSWER_BYTES;
  // With `diagnose`: where the probe ends without a TCP connection (wants_trace: tcp_timeout,
  // unreachable, rejected), trace the path to the node with hop limits 1 to `trace_hops` before
  // the probe reports its end (path_tracer.hpp); 0: no trace.
  std::int32_t trace_hops = 0;
  // With a trace: the cap on the probe and its trace together, counted from the probe's start (a
  // scrape's own time-out); nothing: the trace's own waits bound it.
  std::optional<std::chrono::milliseconds> trace_limit;
  // The request to send in place of LEDGER_STATUS_REQUEST, and the answer kept whole in the
  // outcome (a pool run's question for a consistency proof); none: that request, no answer kept.
  std::optional<std::string> request;
};

struct ProbeRequest {
  ProbeTarget target;
  ProbeSettings settings;
};

// The engine's handle on one probe: its position in the order the probes were added, from 0.
using ProbeId = std::size_t;

// The inputs of a probe that a report may have to name: one it cannot use, or one left empty.
enum class ProbeInput {
  Dest,     // ProbeTarget::dest: not a verification key
  Address,  // ProbeTarget::zmq_ip: empty
  Port,     // ProbeTarget::zmq_port: empty
  Timeout,  // ProbeSettings::timeout: too long to count in milliseconds
};

// The facts behind a reason that the report words in its context, where the probe found one.
// A look-up of the probe's own that had not ended when its waits did (unresolved).
enum class UnfinishedLookup : std::uint8_t {
  NeverBegan,  // it was still waiting for a free resolver thread
  Unanswered,  // no answer from the name servers yet
};

// What this process had no file descriptor for (internal_error).
enum class ShortageStep : std::uint8_t {
  ProbeSockets,  // the probe's sockets: it waited for room until its time limit
  Connection,    // libzmq's TCP socket for the connection to the node
  Lookup,        // the look-up of the host name
};

struct DescriptorShortage {
  ShortageStep step = ShortageStep::Connection;
  int number = 0;  // the errno (EMFILE, ENFILE)
  bool operator==(const DescriptorShortage&) const = default;
};

// Each member has its initializer, so that an initializer may name only the fact it sets.
struct ReasonFacts {
  std::optional<UnfinishedLookup> unfinished_lookup{};
  std::optional<DescriptorShortage> descriptor_shortage{};
  // For rejected: the attempts that closed unconnected, and the quickest of them.
  std::optional<TurnedAway> turned_away{};
  // For bad_reply: the bound the node went over, where it was a bound and not bytes that are not
  // UTF-8.
  std::optional<OverBound> over_bound{};
  // What a look at the wire showed, the reason rests on (refused, unreachable, blocked,
  // tcp_timeout, not_zeromq, not_curve, handshake_rejected); `detail_context` holds its detail.
  std::optional<WireFinding> wire_finding{};
  bool operator==(const ReasonFacts&) const = default;
};

// A step of the probe's own that failed where it should not have (internal_error).
enum class ProbeStep : std::uint8_t {
  GeneratingKeyPair,      // the client's key pair
  EncodingServerKey,      // the derived server key, in Z85
  SettingSocketOption,    // an option of the socket, which ProbeFault::option names
  CreatingSocket,         // the ZeroMQ socket
  AttachingMonitor,       // the socket monitor
  ReceivingMonitorEvent,  // an event from the monitor
};

// Why a probe ended before it could find anything about the node: an input it cannot use
// (invalid_key, invalid_option), or a call that should not fail (internal_error). Facts for the
// front end, which words them; nothing was tried past the point where it was met. Each member has
// its initializer, so that an initializer may stop at the facts it has.
struct ProbeFault {
  Reason reason = Reason::InternalError;
  std::optional<ProbeInput> input{};  // for invalid_key and invalid_option
  // For invalid_key: why `dest` is not a key, as key handling reports it.
  std::optional<VantorError> key_error{};
  // For internal_error: the step that failed and libzmq's error text; for a socket option, its
  // name ("ZMQ_IDENTITY").
  std::optional<ProbeStep> step{};
  std::string error_text{};
  std::string option{};
  // Where in the probe it was met, for the diagnostic of a front end that stops on it: the place
  // of the aggregate initialization that makes the fault.
  SourcePlace where = SourcePlace::current();
};

// Everything a probe found, handed to the listener when it has ended.
struct ProbeOutcome {
  // "tcp://" + address + ":" + port (an IPv6 literal in brackets); the Z85 server key. Either is
  // nothing where it is not known (a run stopped before it read its command line or its key).
  std::optional<std::string> endpoint;
  std::optional<std::string> server_key;
  // The connect was refused at once (libzmq's error text, or EINVAL's for a port that is not a
  // number from 0 to 65535): nothing was sent, no try was made.
  std::optional<std::string> connect_error;
  // Sending the request failed: libzmq's error text. No try was made.
  std::optional<std::string> send_error;
  bool replied = false;         // a frame of valid UTF-8 came back
  std::int32_t tries = 0;       // tries begun
  bool cut_short = false;       // ended by the time limit or by an interruption, not by its tries
  std::int64_t elapsed_us = 0;  // from the start of the set-up to the end

  // The diagnosis (with `diagnose`; without it only the reply, a bad frame and a failed send are
  // known): the reason, what its sentence quotes, the step timings and the events.
  Reason reason = Reason::InternalError;
  // The fact the reason rests on, where there is one: libzmq's error text (invalid_address,
  // send_failed), the detail of what the wire showed (facts.wire_finding), the ZAP status code
  // (auth_rejected), the signal or the failure that stopped the probe (interrupted,
  // internal_error: libzmq's error text). The sentence around it is the report's.
  std::string detail_context;
  // For invalid_address: the input that was empty, which the reason names in place of
  // `detail_context`.
  std::optional<ProbeInput> empty_input;
  // The facts of this probe's own that the reason rests on, in place of `detail_context`; for
  // internal_error from a fault, also `fault->step` (and `fault->option`), the step that failed.
  ReasonFacts facts;
  StepTimings timings;
  std::vector<TimedEvent> events;
  // The node's ZeroMQ greeting, when a look at the wire read one.
  std::optional<GreetingSummary> greeting;
  // What the node's answer says of its pool ledger, where the answer is one that says it.
  std::optional<PoolLedger> ledger;
  // With ProbeSettings::request: the answer's text, where it came as one frame of at most
  // LEDGER_ANSWER_BYTES.
  std::optional<std::string> answer;
  // Set where the probe could not run as asked; `reason` is the fault's.
  std::optional<ProbeFault> fault;
  // The probe was asked to trace its path (`trace_hops`); `path` is what the trace found, where
  // the probe's end wanted one.
  bool trace_asked = false;
  std::optional<TracedPath> path;

  bool possible() const noexcept { return reason == Reason::Ok; }
};

}  // namespace curve_probe
