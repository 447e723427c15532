// The reasons' sentences.
#include "report/reason_text.hpp"

#include <cstring>

#include "errors/quoted.hpp"
#include "report/milliseconds.hpp"
#include "report/size_text.hpp"

namespace curve_probe {
namespace {

// " (" + context + ")", or nothing when there is no context to show.
std::string in_parentheses(std::string_view context) {
  // The leading blank is part of the result, so callers join it straight to a word: "refused"
  // becomes "refused (context)", or stays "refused" before the colon that follows.
  return context.empty() ? std::string() : " (" + std::string(context) + ")";
}

// Gives the name under which the reader supplied the input, so that a message such as "... is
// empty" points at the right option or field.
std::string input_name(ProbeInput input, const InputNames& names) {
  switch (input) {
    case ProbeInput::Address:
      return names.address;
    case ProbeInput::Port:
      return names.port;
    case ProbeInput::Dest:
      return names.key;
    case ProbeInput::Timeout:
      return names.timeout;
  }
  return names.address;
}

// Tells a look-up still queued on this machine from one the name servers have not answered. The
// text is a clause without a full stop, because the sentence for Unresolved sets it in
// parentheses.
std::string unfinished_lookup_text(UnfinishedLookup lookup) {
  switch (lookup) {
    case UnfinishedLookup::NeverBegan:
      return "the look-up did not finish: it was still waiting for a free resolver thread";
    case UnfinishedLookup::Unanswered:
      return "the look-up did not finish: no answer from the name servers yet";
  }
  return "the look-up did not finish";
}

std::string descriptor_shortage_text(const DescriptorShortage& shortage) {
  std::string what;
  switch (shortage.step) {
    case ShortageStep::ProbeSockets:
      what = "the probe's sockets";
      break;
    case ShortageStep::Connection:
      what = "the connection to the node";
      break;
    case ShortageStep::Lookup:
      what = "the look-up of the host name";
      break;
  }
  // strerror may reuse its buffer on a later call; the text is copied into the returned string
  // right here.
  return "no file descriptor was free for " + what + " (" + std::strerror(shortage.number) + ")";
}

std::string turned_away_text(const TurnedAway& turned_away) {
  // Only the word for the attempts follows the count: "1 attempt closed unconnected" but "3
  // attempts closed unconnected". The time is held in microseconds and shown in milliseconds.
  return std::to_string(turned_away.attempts) +
         (turned_away.attempts == 1 ? " attempt" : " attempts") +
         " closed unconnected, the quickest in " + milliseconds_text(turned_away.quickest_us) +
         " ms";
}

// How the context of a bound gone over in all ends, which the sentence words apart from a frame's.
constexpr std::string_view IN_ALL = " in all";

// "64 MiB in all" for what came in all, "64 MiB" for a frame.
std::string over_bound_text(const OverBound& over) {
  // The ending is a signal as well as wording: reason_sentence looks for it under BadReply to tell
  // a whole answer from a single frame. Both places must go on using IN_ALL.
  return size_text(over.max_answer_bytes) +
         (over.bound == AnswerBound::Received ? std::string(IN_ALL) : std::string());
}

// What detail holds depends on the finding: an error text, the bytes received, a major version or
// the name of a mechanism. CurveRefused makes no use of it.
std::string wire_finding_text(WireFinding finding, std::string_view detail) {
  const std::string value(detail);
  switch (finding) {
    case WireFinding::ConnectError:
      return "connect(): " + value;
    case WireFinding::NotZeromq:
      // The bytes come from an unknown peer, so they are quoted before they go into a line of the
      // report.
      return "the node's port answered with bytes that are not ZeroMQ: " + quoted(value);
    case WireFinding::ZeromqBefore3:
      return "the node's port speaks ZeroMQ before 3.0 (major version " + value +
             "), which has no CURVE";
    case WireFinding::OtherMechanism:
      // An empty detail means that no mechanism was named, and is worded so rather than leaving a
      // hole before "mechanism".
      return "the node's port speaks ZeroMQ with " +
             (value.empty() ? std::string("no mechanism") : "the " + value + " mechanism") +
             ", not CURVE";
    // As the context of HandshakeRejected this text is not printed: reason_sentence only looks at
    // whether the context is empty, and so learns that the node is known to speak CURVE.
    case WireFinding::CurveRefused:
      return "the node's port speaks ZeroMQ with CURVE and did not take this client's handshake: "
             "the key given is not this node's key, or the node's key has changed";
  }
  return std::string(detail);
}

std::string handshake_rejected(bool node_speaks_curve, const InputNames& names) {
  const std::string key = names.of_target(names.key);
  // With the node's own greeting read, only the key is left.
  if (node_speaks_curve) {
    // The hint in parentheses is dropped when names.explain is empty, as there is then no option
    // to point to.
    return "The node speaks CURVE but did not accept this client's handshake: the node's CURVE "
           "key is not the one derived from " +
           key + ", or the node's key has changed; compare the derived server key" +
           (names.explain.empty() ? std::string() : " (shown with " + names.explain + ")") +
           " with the node's configuration.";
  }
  // Without it, a ZeroMQ peer without CURVE that hung up before libzmq read its greeting, or a
  // peer that closes every connection, looks the same.
  return "The peer closed the connection during the CURVE handshake: either the node's CURVE key "
         "is not the one derived from " +
         key +
         " (compare the derived server key with the node's configuration), or the peer accepts "
         "connections and closes them at once, or it speaks ZeroMQ without CURVE (check what "
         "listens on " +
         names.port + ").";
}

}  // namespace

// The context plays a different part for each reason. Some sentences show it, in parentheses or
// after a colon; Unresolved, HandshakeRejected and BadReply also choose their wording by it;
// others, such as TcpTimeout and NoReply, ignore it. It should come from detail_context_of, made
// with the same names.
std::string reason_sentence(Reason reason, std::string_view context, const InputNames& names) {
  const std::string value(context);
  switch (reason) {
    case Reason::Ok:
      return "The node completed the CURVE handshake and answered the request: the connection "
             "works.";
    case Reason::InvalidKey:
      return "The " + names.key + " value" + names.of_target("") +
             " is not a node verification key (the base58 text of a 32-byte Ed25519 public key); "
             "check that it was copied whole from the node's verification key.";
    case Reason::InvalidAddress:
      // For an input left empty the context is the input's name and "is empty", so the parentheses
      // say which of the two was missing.
      return "The address cannot be connected to as given (" + value + "); check " + names.address +
             " (an IP address or a host name) and " + names.port + " (a number from " +
             names.port_range + ")" + names.of_target("") + ".";
    case Reason::Unresolved:
      // A look-up of the probe's own that had not ended when the waits did says which.
      if (!value.empty()) {
        return "The host name in " + names.of_target(names.address) +
               " was not resolved within the waits (" + value +
               "), so no connection to the node was tried; check this machine's name servers, "
               "or allow longer waits.";
      }
      return "The address in " + names.of_target(names.address) +
             " does not resolve to an IP address; check the host name and this machine's name "
             "resolution (DNS, /etc/hosts).";
    case Reason::Refused:
      return "The TCP connection was refused" + in_parentheses(value) +
             ": nothing listens on that address and port, or a firewall rejects the connection; "
             "check that the node runs and listens on " +
             names.of_target(names.port) + ", then the firewall rules on the way.";
    case Reason::TcpTimeout:
      return "No TCP connection was made within the waits and nothing refused it: the packets "
             "are dropped on the way, as a dropping firewall does, or the host is down or "
             "unreachable; check the firewall rules and the route to the node.";
    case Reason::NotZeromq:
      return "The peer accepted the TCP connection but does not speak ZeroMQ" +
             in_parentheses(value) + "; check that " + names.of_target(names.port) +
             " is the node's client port and not the port of another service.";
    case Reason::NoHandshake:
      return "The TCP connection was made but the peer never answered the ZeroMQ greeting; check "
             "what listens on " +
             names.of_target(names.port) +
             ": a stalled process, or a proxy that holds connections without passing them on.";
    case Reason::NotCurve:
      // The context follows a colon, not in parentheses, since it can be a whole clause: "the
      // node's port speaks ZeroMQ with the NULL mechanism, not CURVE".
      return "The peer speaks ZeroMQ but without CURVE security" +
             (value.empty() ? std::string() : ": " + value) + "; check that " +
             names.of_target(names.port) + " is the node's CURVE-secured client port.";
    case Reason::HandshakeRejected:
      return handshake_rejected(!value.empty(), names);
    case Reason::AuthRejected:
      return "The node refused this client after the CURVE handshake (ZAP status " + value +
             "); check the node's rules for which clients it admits.";
    case Reason::NoReply:
      return "The CURVE handshake succeeded but the node did not answer the request within the "
             "waits; check that the node is running normally, or allow longer waits.";
    case Reason::BadReply:
      // With a context: the bound that the whole answer, or a frame, went over.
      if (value.ends_with(IN_ALL)) {
        // The value still carries its ending, so the sentence reads "more than the 64 MiB in all
        // this probe takes".
        return "The peer sent more than the " + value +
               " this probe takes (a node's answer is well under 1 KiB), and the connection was "
               "dropped; check that " +
               names.of_target(names.port) + " belongs to a validator node of this ledger.";
      }
      // This must come after the test for IN_ALL: a context with that ending is not empty either,
      // and would be told as one large frame. An empty context is left for the bytes that are not
      // UTF-8.
      if (!value.empty()) {
        return "The peer sent a frame larger than the " + value +
               " this probe takes (a node's answer is well under 1 KiB), and the connection was "
               "dropped; check that " +
               names.of_target(names.port) + " belongs to a validator node of this ledger.";
      }
      return "The peer answered with bytes that are not UTF-8 text; check that " +
             names.of_target(names.port) + " belongs to a validator node of this ledger.";
    case Reason::SendFailed:
      return "The request could not be sent (" + value +
             "); check this machine's resources and run the probe again.";
    case Reason::InvalidOption:
      // The context ends the sentence here and in InternalError, and the full stop is added after
      // it, so it should not bring its own.
      return "The command line cannot be used: " + value + ".";
    case Reason::InternalError:
      return "The probe could not run: " + value + ".";
    case Reason::Unreachable:
      return "There is no route to the node's network from this machine" + in_parentheses(value) +
             "; check this machine's network connection and routes, and the address in " +
             names.of_target(names.address) + ".";
    case Reason::Blocked:
      // Unlike Refused and Rejected, this sends the reader to the local rules only and names no
      // port of the node to check.
      return "This machine's own firewall refused the connection" + in_parentheses(value) +
             "; check the local firewall rules for outgoing connections to the node.";
    case Reason::NoWait:
      return "The probe did not wait for a reply; nothing is known about the node; give " +
             names.timeout + " and " + names.tries + " values above 0.";
    case Reason::Interrupted:
      return "The run was interrupted" + (value.empty() ? std::string() : " by " + value) +
             " before the probe had ended; the report holds what it had seen so far.";
    case Reason::Rejected:
      return "The node's host or a firewall on the way refused the connection" +
             in_parentheses(value) +
             ", though the probe's own connect heard no answer in time, as when a host limits "
             "how often it sends ICMP errors; check that the node runs and listens on " +
             names.of_target(names.port) + ", then the firewall rules on the way.";
  }
  // Reached only with a value outside the cases above. The switch has no default, so a compiler
  // that warns about switches can point out a new reason without a sentence.
  return "The probe could not run.";
}

// An empty input outranks the context it came with, which is then dropped.
std::string detail_context_of(std::optional<ProbeInput> empty_input, std::string_view context,
                              const InputNames& names) {
  if (empty_input) return input_name(*empty_input, names) + " is empty";
  return std::string(context);
}

// The order of the tests is the order of precedence: the first thing found makes the whole context
// and the rest is left out. An empty input comes first, then the facts, then the failed step, and
// the plain context last.
std::string detail_context_of(std::optional<ProbeInput> empty_input, const ReasonFacts& facts,
                              std::optional<ProbeStep> failed_step, std::string_view failed_option,
                              std::string_view context, const InputNames& names) {
  if (empty_input) return detail_context_of(empty_input, context, names);
  if (facts.unfinished_lookup) return unfinished_lookup_text(*facts.unfinished_lookup);
  if (facts.descriptor_shortage) return descriptor_shortage_text(*facts.descriptor_shortage);
  if (facts.turned_away) return turned_away_text(*facts.turned_away);
  if (facts.over_bound) return over_bound_text(*facts.over_bound);
  // Of the facts, this one alone still needs the context, as the detail of what was found on the
  // wire.
  if (facts.wire_finding) return wire_finding_text(*facts.wire_finding, context);
  if (failed_step) {
    // With a step the context becomes the error text behind it: "creating the ZeroMQ socket
    // failed: " and then the text.
    return probe_step_text(*failed_step, failed_option) + " failed: " + std::string(context);
  }
  return std::string(context);
}

std::string detail_context_of(const ProbeOutcome& outcome, const InputNames& names) {
  // The step is named only for an internal error. With another reason a fault may be present too,
  // but its step and option are not passed on.
  const bool step_failed = outcome.fault && outcome.reason == Reason::InternalError;
  // The fault is read only where step_failed holds, which implies that there is one. The view of
  // its option points into outcome, which outlives this call.
  return detail_context_of(
      outcome.empty_input, outcome.facts, step_failed ? outcome.fault->step : std::nullopt,
      step_failed ? std::string_view(outcome.fault->option) : std::string_view(),
      outcome.detail_context, names);
}

// Each phrase is worded to stand before " failed: ". The option matters only for
// SettingSocketOption, so callers may pass an empty one for the other steps.
std::string probe_step_text(ProbeStep step, std::string_view option) {
  switch (step) {
    case ProbeStep::GeneratingKeyPair:
      return "generating the client key pair";
    case ProbeStep::EncodingServerKey:
      return "encoding the server key";
    case ProbeStep::SettingSocketOption:
      return "setting the socket option " + std::string(option);
    case ProbeStep::CreatingSocket:
      return "creating the ZeroMQ socket";
    case ProbeStep::AttachingMonitor:
      return "attaching the socket monitor";
    case ProbeStep::ReceivingMonitorEvent:
      return "receiving a monitor event";
  }
  return "a step of the probe";
}

// Takes the error text from the fault itself, whatever the reason of the outcome, where
// detail_context_of uses the outcome's detail_context. A fault without a step is its error text
// alone.
std::string fault_text(const ProbeFault& fault) {
  if (!fault.step) return fault.error_text;
  return probe_step_text(*fault.step, fault.option) + " failed: " + fault.error_text;
}

std::string reason_sentence(const ProbeOutcome& outcome, const InputNames& names) {
  // One set of names serves both the context and the sentence. pool_table does the same two steps
  // itself, as it holds a PoolResult and not an outcome.
  return reason_sentence(outcome.reason, detail_context_of(outcome, names), names);
}

std::string diagnosis_line(const ProbeOutcome& outcome, const InputNames& names) {
  // The code stands before the sentence, so the line can be searched by it: "Diagnosis: refused:
  // The TCP connection was refused...".
  return "Diagnosis: " + std::string(reason_code(outcome.reason)) + ": " +
         reason_sentence(outcome, names);
}

std::string verdict_error_text(const ProbeOutcome& outcome) {
  // Only a failed send has a text of its own here; all else gets the one fixed sentence, and the
  // cause is left to the diagnosis.
  return outcome.send_error ? *outcome.send_error : std::string("Cannot connect to remote server");
}

}  // namespace curve_probe
