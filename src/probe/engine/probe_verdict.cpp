// The verdict's order of precedence.
#include "probe/engine/probe_verdict.hpp"

namespace curve_probe {

Verdict probe_verdict(const VerdictFacts& facts) {
  Verdict verdict;
  if (facts.fault != nullptr) {
    // Nothing about the node was found: the fault is the outcome.
    verdict.reason = facts.fault->reason;
    if (verdict.reason == Reason::InternalError) verdict.detail_context = facts.fault->error_text;
  } else if (facts.connect_error || (facts.address_empty && !facts.replied)) {
    // Named plainly: libzmq would take an empty host for a name that does not resolve.
    verdict.reason = Reason::InvalidAddress;
    if (facts.port_empty) {
      verdict.empty_input = ProbeInput::Port;
    } else if (facts.address_empty) {
      verdict.empty_input = ProbeInput::Address;
    } else {
      verdict.detail_context = std::string(*facts.connect_error);
    }
  } else if (!facts.replied && !facts.send_failed && facts.no_wait) {
    // Nothing was waited for, so nothing the monitor saw says anything about the node.
    verdict.reason = Reason::NoWait;
  } else if (facts.descriptor_shortage && facts.diagnosis == Reason::TcpTimeout) {
    // No connection was ever begun: the process had no descriptor for one, and the node was
    // never reached.
    verdict.reason = Reason::InternalError;
    verdict.facts.descriptor_shortage = facts.descriptor_shortage;
  } else if (facts.unfinished_lookup && !facts.replied) {
    // The waits ended before the address was known: no connection was ever tried, so what the
    // diagnosis would say of the time (tcp_timeout) is not about the node.
    verdict.reason = Reason::Unresolved;
    verdict.facts.unfinished_lookup = facts.unfinished_lookup;
  } else {
    verdict.reason = facts.diagnosis;
    verdict.detail_context = std::string(facts.diagnosis_context);
    verdict.facts = facts.diagnosis_facts;
  }
  return verdict;
}

}  // namespace curve_probe
