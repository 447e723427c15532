// A probe's verdict as a pure function of what it found: the reason, what its sentence quotes,
// and the facts behind them. ProbeRun gathers the facts; the words are the report's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "probe/engine/probe_request.hpp"
#include "probe/engine/reason.hpp"

namespace curve_probe {

struct VerdictFacts {
  // Where the probe could not run as asked: that alone decides.
  const ProbeFault* fault = nullptr;
  // The connect was refused at once: libzmq's error text.
  std::optional<std::string_view> connect_error;
  bool address_empty = false;  // ProbeTarget::zmq_ip
  bool port_empty = false;     // ProbeTarget::zmq_port
  bool replied = false;
  bool send_failed = false;
  // The settings asked for no wait at all: no tries, or a zero timeout.
  bool no_wait = false;
  // libzmq could not open a connection, or the probe's own look-up could not begin, for want of
  // descriptors; and the probe's own look-up had not ended when the waits did.
  std::optional<DescriptorShortage> descriptor_shortage;
  std::optional<UnfinishedLookup> unfinished_lookup;
  // What the monitor's events and the wire said, and the facts of theirs the reason rests on
  // (the attempts turned away, a bound gone over, what the wire showed).
  Reason diagnosis = Reason::TcpTimeout;
  std::string_view diagnosis_context;
  ReasonFacts diagnosis_facts;
};

struct Verdict {
  Reason reason = Reason::InternalError;
  std::string detail_context;
  std::optional<ProbeInput> empty_input;
  ReasonFacts facts;
  bool operator==(const Verdict&) const = default;
};

// In this order: a fault; a refused connect or an empty address without a reply (invalid_address,
// naming the empty input); no wait asked for (no_wait); no descriptor for a connection that never
// began (internal_error); a look-up of the probe's own that had not ended (unresolved); else the
// diagnosis.
Verdict probe_verdict(const VerdictFacts& facts);

}  // namespace curve_probe
