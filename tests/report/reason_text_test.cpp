// The reasons' sentences in the names of each front end: the single run's options word for word,
// a pool target's and an exporter target's fields with the target named, and what they quote.
#include "report/reason_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/input_names.hpp"

namespace curve_probe {
namespace {

// The expected sentences below spell this endpoint out in full instead of building it from the
// constant, so a change here has to be made in them too.
constexpr std::string_view ENDPOINT = "tcp://127.0.0.1:9702";

// A pool target has no setting that shows the derived key, so its names carry an empty explain
// text and its sentences leave that hint out.
InputNames pool_names() { return pool_target_names("beta", ENDPOINT); }
// The last argument is the setting that turns explaining on for an exporter target; it surfaces in
// the sentence for a rejected handshake as "(shown with debug=true)".
InputNames exporter_names() { return target_names("beta", ENDPOINT, "debug=true"); }

// One reason and what it quotes, and its sentence for the single run, for a pool target and (where
// it differs from the pool's) for an exporter target.
struct Case {
  Reason reason;
  // What the sentence quotes. Left empty, the quote and its brackets drop out, as with Refused:
  // "was refused:" against "was refused (connect(): Connection refused):".
  std::string_view context;
  std::string_view single;
  std::string_view pool;
  // Without a value the exporter is held to the pool's sentence. One row sets it: the rejected
  // handshake on a port known to speak CURVE, where the exporter can say how to show the derived
  // key and the pool cannot.
  std::optional<std::string_view> exporter = std::nullopt;
};

// A reason has several rows where its context changes the wording and not just the quote. BadReply
// speaks of text that is not UTF-8 when the context is empty, of one oversized frame for "1 MiB",
// and of the total received for "1 MiB in all". HandshakeRejected lists several possible causes
// until the context says that the port speaks CURVE, and then blames the key. A new wording needs
// a row of its own here, as the test that walks the reasons asks for no more than one row per
// reason.
const std::vector<Case>& cases() {
  // Built on the first call and shared by the tests after that. The rows hold views, which stay
  // valid because they point at string literals; a sentence put together at run time would need an
  // owner that lives as long as this table.
  static const std::vector<Case> all = {
      {Reason::Ok, "",
       "The node completed the CURVE handshake and answered the request: the connection "
       "works.",
       "The node completed the CURVE handshake and answered the request: the connection "
       "works."},
      {Reason::InvalidKey, "",
       "The --dest value is not a node verification key (the base58 text of a 32-byte "
       "Ed25519 public key); check that it was copied whole from the node's verification "
       "key.",
       "The DEST value of target beta at tcp://127.0.0.1:9702 is not a node verification "
       "key (the base58 text of a 32-byte Ed25519 public key); check that it was copied "
       "whole from the node's verification key."},
      {Reason::InvalidAddress, "Invalid argument",
       "The address cannot be connected to as given (Invalid argument); check --zmq_ip (an "
       "IP address or a host name) and --zmq_port (a number from 0 to 65535).",
       "The address cannot be connected to as given (Invalid argument); check ADDRESS (an "
       "IP address or a host name) and PORT (a number from 0 to 65535) of target beta at "
       "tcp://127.0.0.1:9702."},
      {Reason::Unresolved, "",
       "The address in --zmq_ip does not resolve to an IP address; check the host name and "
       "this machine's name resolution (DNS, /etc/hosts).",
       "The address in ADDRESS of target beta at tcp://127.0.0.1:9702 does not resolve to "
       "an IP address; check the host name and this machine's name resolution (DNS, "
       "/etc/hosts)."},
      {Reason::Unresolved, "the look-up did not finish: no answer from the name servers yet",
       "The host name in --zmq_ip was not resolved within the waits (the look-up did not "
       "finish: no answer from the name servers yet), so no connection to the node was tried; "
       "check this machine's name servers, or allow longer waits.",
       "The host name in ADDRESS of target beta at tcp://127.0.0.1:9702 was not resolved "
       "within the waits (the look-up did not finish: no answer from the name servers yet), so "
       "no connection to the node was tried; check this machine's name servers, or allow "
       "longer waits."},
      {Reason::Refused, "",
       "The TCP connection was refused: nothing listens on that address and port, or a "
       "firewall rejects the connection; check that the node runs and listens on "
       "--zmq_port, then the firewall rules on the way.",
       "The TCP connection was refused: nothing listens on that address and port, or a "
       "firewall rejects the connection; check that the node runs and listens on PORT of "
       "target beta at tcp://127.0.0.1:9702, then the firewall rules on the way."},
      {Reason::Refused, "connect(): Connection refused",
       "The TCP connection was refused (connect(): Connection refused): nothing listens on "
       "that address and port, or a firewall rejects the connection; check that the node "
       "runs and listens on --zmq_port, then the firewall rules on the way.",
       "The TCP connection was refused (connect(): Connection refused): nothing listens on "
       "that address and port, or a firewall rejects the connection; check that the node "
       "runs and listens on PORT of target beta at tcp://127.0.0.1:9702, then the firewall "
       "rules on the way."},
      {Reason::TcpTimeout, "",
       "No TCP connection was made within the waits and nothing refused it: the packets are "
       "dropped on the way, as a dropping firewall does, or the host is down or "
       "unreachable; check the firewall rules and the route to the node.",
       "No TCP connection was made within the waits and nothing refused it: the packets are "
       "dropped on the way, as a dropping firewall does, or the host is down or "
       "unreachable; check the firewall rules and the route to the node."},
      {Reason::NotZeromq, "",
       "The peer accepted the TCP connection but does not speak ZeroMQ; check that "
       "--zmq_port is the node's client port and not the port of another service.",
       "The peer accepted the TCP connection but does not speak ZeroMQ; check that PORT of "
       "target beta at tcp://127.0.0.1:9702 is the node's client port and not the port of "
       "another service."},
      {Reason::NotZeromq, "the node's port answered with bytes that are not ZeroMQ: \"HTTP\"",
       "The peer accepted the TCP connection but does not speak ZeroMQ (the node's port "
       "answered with bytes that are not ZeroMQ: \"HTTP\"); check that --zmq_port is the "
       "node's client port and not the port of another service.",
       "The peer accepted the TCP connection but does not speak ZeroMQ (the node's port "
       "answered with bytes that are not ZeroMQ: \"HTTP\"); check that PORT of target beta at "
       "tcp://127.0.0.1:9702 is the node's client port and not the port of another service."},
      {Reason::NoHandshake, "",
       "The TCP connection was made but the peer never answered the ZeroMQ greeting; check "
       "what listens on --zmq_port: a stalled process, or a proxy that holds connections "
       "without passing them on.",
       "The TCP connection was made but the peer never answered the ZeroMQ greeting; check "
       "what listens on PORT of target beta at tcp://127.0.0.1:9702: a stalled process, or "
       "a proxy that holds connections without passing them on."},
      {Reason::NotCurve, "",
       "The peer speaks ZeroMQ but without CURVE security; check that --zmq_port is the "
       "node's CURVE-secured client port.",
       "The peer speaks ZeroMQ but without CURVE security; check that PORT of target beta "
       "at tcp://127.0.0.1:9702 is the node's CURVE-secured client port."},
      {Reason::NotCurve, "the node's port speaks ZeroMQ with the NULL mechanism, not CURVE",
       "The peer speaks ZeroMQ but without CURVE security: the node's port speaks ZeroMQ "
       "with the NULL mechanism, not CURVE; check that --zmq_port is the node's "
       "CURVE-secured client port.",
       "The peer speaks ZeroMQ but without CURVE security: the node's port speaks ZeroMQ "
       "with the NULL mechanism, not CURVE; check that PORT of target beta at "
       "tcp://127.0.0.1:9702 is the node's CURVE-secured client port."},
      {Reason::HandshakeRejected, "",
       "The peer closed the connection during the CURVE handshake: either the node's CURVE "
       "key is not the one derived from --dest (compare the derived server key with the "
       "node's configuration), or the peer accepts connections and closes them at once, or "
       "it speaks ZeroMQ without CURVE (check what listens on --zmq_port).",
       "The peer closed the connection during the CURVE handshake: either the node's CURVE "
       "key is not the one derived from DEST of target beta at tcp://127.0.0.1:9702 "
       "(compare the derived server key with the node's configuration), or the peer accepts "
       "connections and closes them at once, or it speaks ZeroMQ without CURVE (check what "
       "listens on PORT)."},
      {Reason::HandshakeRejected, "the node's port speaks ZeroMQ with CURVE",
       "The node speaks CURVE but did not accept this client's handshake: the node's CURVE "
       "key is not the one derived from --dest, or the node's key has changed; compare the "
       "derived server key (shown with --explain) with the node's configuration.",
       "The node speaks CURVE but did not accept this client's handshake: the node's CURVE "
       "key is not the one derived from DEST of target beta at tcp://127.0.0.1:9702, or the "
       "node's key has changed; compare the derived server key with the node's "
       "configuration.",
       "The node speaks CURVE but did not accept this client's handshake: the node's CURVE "
       "key is not the one derived from DEST of target beta at tcp://127.0.0.1:9702, or the "
       "node's key has changed; compare the derived server key (shown with debug=true) with "
       "the node's configuration."},
      {Reason::AuthRejected, "400",
       "The node refused this client after the CURVE handshake (ZAP status 400); check the "
       "node's rules for which clients it admits.",
       "The node refused this client after the CURVE handshake (ZAP status 400); check the "
       "node's rules for which clients it admits."},
      {Reason::NoReply, "",
       "The CURVE handshake succeeded but the node did not answer the request within the "
       "waits; check that the node is running normally, or allow longer waits.",
       "The CURVE handshake succeeded but the node did not answer the request within the "
       "waits; check that the node is running normally, or allow longer waits."},
      {Reason::BadReply, "",
       "The peer answered with bytes that are not UTF-8 text; check that --zmq_port belongs "
       "to a validator node of this ledger.",
       "The peer answered with bytes that are not UTF-8 text; check that PORT of target "
       "beta at tcp://127.0.0.1:9702 belongs to a validator node of this ledger."},
      {Reason::BadReply, "1 MiB",
       "The peer sent a frame larger than the 1 MiB this probe takes (a node's answer is well "
       "under 1 KiB), and the connection was dropped; check that --zmq_port belongs to a "
       "validator node of this ledger.",
       "The peer sent a frame larger than the 1 MiB this probe takes (a node's answer is well "
       "under 1 KiB), and the connection was dropped; check that PORT of target beta at "
       "tcp://127.0.0.1:9702 belongs to a validator node of this ledger."},
      {Reason::BadReply, "1 MiB in all",
       "The peer sent more than the 1 MiB in all this probe takes (a node's answer is well "
       "under 1 KiB), and the connection was dropped; check that --zmq_port belongs to a "
       "validator node of this ledger.",
       "The peer sent more than the 1 MiB in all this probe takes (a node's answer is well "
       "under 1 KiB), and the connection was dropped; check that PORT of target beta at "
       "tcp://127.0.0.1:9702 belongs to a validator node of this ledger."},
      {Reason::SendFailed, "Resource temporarily unavailable",
       "The request could not be sent (Resource temporarily unavailable); check this "
       "machine's resources and run the probe again.",
       "The request could not be sent (Resource temporarily unavailable); check this "
       "machine's resources and run the probe again."},
      {Reason::InvalidOption, "unknown option --zmq-ip",
       "The command line cannot be used: unknown option --zmq-ip.",
       "The command line cannot be used: unknown option --zmq-ip."},
      {Reason::InternalError, "making the engine's eventfd failed",
       "The probe could not run: making the engine's eventfd failed.",
       "The probe could not run: making the engine's eventfd failed."},
      {Reason::Unreachable, "connect(): Network is unreachable",
       "There is no route to the node's network from this machine (connect(): Network is "
       "unreachable); check this machine's network connection and routes, and the address "
       "in --zmq_ip.",
       "There is no route to the node's network from this machine (connect(): Network is "
       "unreachable); check this machine's network connection and routes, and the address "
       "in ADDRESS of target beta at tcp://127.0.0.1:9702."},
      {Reason::Blocked, "connect(): Operation not permitted",
       "This machine's own firewall refused the connection (connect(): Operation not "
       "permitted); check the local firewall rules for outgoing connections to the node.",
       "This machine's own firewall refused the connection (connect(): Operation not "
       "permitted); check the local firewall rules for outgoing connections to the node."},
      {Reason::NoWait, "",
       "The probe did not wait for a reply; nothing is known about the node; give --timeout "
       "and --tries-count values above 0.",
       "The probe did not wait for a reply; nothing is known about the node; give --timeout "
       "and --tries-count values above 0."},
      {Reason::Interrupted, "SIGTERM",
       "The run was interrupted by SIGTERM before the probe had ended; the report holds "
       "what it had seen so far.",
       "The run was interrupted by SIGTERM before the probe had ended; the report holds "
       "what it had seen so far."},
      {Reason::Interrupted, "",
       "The run was interrupted before the probe had ended; the report holds what it had "
       "seen so far.",
       "The run was interrupted before the probe had ended; the report holds what it had "
       "seen so far."},
      {Reason::Rejected, "3 attempts closed unconnected, the quickest in 0.027 ms",
       "The node's host or a firewall on the way refused the connection (3 attempts closed "
       "unconnected, the quickest in 0.027 ms), though the probe's own connect heard no answer "
       "in time, as when a host limits how often it sends ICMP errors; check that the node runs "
       "and listens on --zmq_port, then the firewall rules on the way.",
       "The node's host or a firewall on the way refused the connection (3 attempts closed "
       "unconnected, the quickest in 0.027 ms), though the probe's own connect heard no answer "
       "in time, as when a host limits how often it sends ICMP errors; check that the node runs "
       "and listens on PORT of target beta at tcp://127.0.0.1:9702, then the firewall rules on "
       "the way."},
  };
  return all;
}

// The comparison is word for word, so any edit to a sentence has to be made in the table as well,
// for the single run and for the targets.
TEST(ReasonSentence, EachReasonInTheNamesOfEachFrontEnd) {
  for (const Case& c : cases()) {
    // The code alone would not tell the rows of one reason apart, so the trace adds the context.
    SCOPED_TRACE(std::string(reason_code(c.reason)) + " | " + std::string(c.context));
    EXPECT_EQ(reason_sentence(c.reason, c.context, command_line_names()), c.single);
    EXPECT_EQ(reason_sentence(c.reason, c.context, pool_names()), c.pool);
    // A row without an exporter sentence still checks the exporter's names, against the pool's
    // sentence. This proves that the explain setting does not leak into sentences that have no use
    // for it.
    EXPECT_EQ(reason_sentence(c.reason, c.context, exporter_names()), c.exporter.value_or(c.pool));
  }
}

// The table pins exact words; this test guards the shape that sentences must keep in whatever line
// they are put, and makes sure that a reason cannot be added without a row.
TEST(ReasonSentence, EveryReasonIsOneSentenceAndATargetsNamesNoOptionItLacks) {
  std::vector<Reason> covered;
  for (const Case& c : cases()) covered.push_back(c.reason);
  // The walk takes the reasons as consecutive values from 0 with Rejected as the highest. A reason
  // added after Rejected is reached once this bound is moved to it.
  for (int i = 0; i <= static_cast<int>(Reason::Rejected); ++i) {
    const auto reason = static_cast<Reason>(i);
    SCOPED_TRACE(reason_code(reason));
    // EXPECT and not ASSERT, so that one run names all the reasons that lack a row.
    EXPECT_NE(std::find(covered.begin(), covered.end(), reason), covered.end())
        << "a reason without a row in the table";
    for (const InputNames& names : {command_line_names(), pool_names(), exporter_names()}) {
      SCOPED_TRACE(names.port);
      // The context is a neutral "x", so an option name found in the sentence comes from the
      // sentence's own words and not from a quoted text such as "unknown option --zmq-ip".
      const std::string sentence = reason_sentence(reason, "x", names);
      // This one has to be an ASSERT: front() and back() below are undefined on an empty string.
      ASSERT_FALSE(sentence.empty());
      EXPECT_TRUE(sentence.front() >= 'A' && sentence.front() <= 'Z') << sentence;
      EXPECT_EQ(sentence.back(), '.') << sentence;
      // The sentence is the tail of a one-line diagnosis, which a line break would split in two.
      EXPECT_EQ(sentence.find('\n'), std::string::npos);
      EXPECT_EQ(sentence.find('|'), std::string::npos)
          << "the perfdata separator of the nagios line";
      // The single run's names have an empty target, and its sentences are meant to name the
      // options, so the check below is for the two kinds of target.
      if (names.target.empty()) continue;
      // These options have a counterpart among a target's names, such as PORT for --zmq_port. The
      // options --timeout and --tries-count are not in the list because the NoWait sentence names
      // them for targets too, as its row in the table shows.
      for (const std::string_view option : {"--dest", "--zmq_ip", "--zmq_port", "--explain"}) {
        EXPECT_EQ(sentence.find(option), std::string::npos) << sentence;
      }
    }
  }
}

// The outcome records which input was empty and not its name, since the probe's result is the same
// for all front ends; the name is put in when the words are made.
TEST(ReasonSentence, AnEmptyInputIsNamedAsTheFrontEndNamesIt) {
  const struct {
    ProbeInput input;
    std::string_view single;
    std::string_view pool;
  } rows[] = {
      {ProbeInput::Address, "--zmq_ip is empty", "ADDRESS is empty"},
      {ProbeInput::Port, "--zmq_port is empty", "PORT is empty"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.single);
    ProbeOutcome outcome;
    outcome.reason = Reason::InvalidAddress;
    outcome.empty_input = row.input;
    // Set on purpose to show the precedence: with an empty input recorded, this text must give way
    // to "--zmq_ip is empty" or "ADDRESS is empty".
    outcome.detail_context = "not shown";
    EXPECT_EQ(detail_context_of(outcome, command_line_names()), row.single);
    EXPECT_EQ(detail_context_of(outcome, pool_names()), row.pool);
    // The sentence made from the whole outcome must quote the same words in brackets, as in
    // "(--zmq_port is empty)". This ties the two functions together: a sentence made straight from
    // the detail context would quote "not shown".
    EXPECT_NE(
        reason_sentence(outcome, command_line_names()).find("(" + std::string(row.single) + ")"),
        std::string::npos);
  }
  // The opposite case: with no empty input recorded, the detail context comes through unchanged.
  ProbeOutcome refused;
  refused.reason = Reason::InvalidAddress;
  refused.detail_context = "Invalid argument";
  EXPECT_EQ(detail_context_of(refused, pool_names()), "Invalid argument");
}

// The probe's own facts are worded here, as the probe found them, in a single run and a pool.
TEST(ReasonSentence, TheProbesFactsAreWorded) {
  // This fault has a step and no option, so its words end at the step: "attaching the socket
  // monitor failed: " and then the error text.
  ProbeFault failed_step;
  failed_step.step = ProbeStep::AttachingMonitor;
  // For a socket option the step is not enough to find the cause, so the option's name becomes
  // part of the words.
  ProbeFault failed_option;
  failed_option.step = ProbeStep::SettingSocketOption;
  failed_option.option = "ZMQ_IPV6";

  const struct {
    const char* name;
    Reason reason;
    // The rows fill this in two ways. The positional ones give the unfinished look-up, the
    // descriptor shortage and the turned-away attempts in the order in which the struct declares
    // them, so its leading members cannot be reordered without changing these rows. The others
    // name the one member they set.
    ReasonFacts facts;
    // The row for the probe's sockets holds a fault with default contents beside a descriptor
    // shortage. The shortage supplies all the words there, so a recorded shortage goes before a
    // fault.
    std::optional<ProbeFault> fault;
    // The raw text that goes with a fact, and its part depends on the fact: an error text after
    // "connect(): ", a major version number, or a mechanism's name, where an empty one is told as
    // "no mechanism". Bytes from the peer are quoted with their control characters escaped, so
    // that a carriage return and line feed show as \r\n and the words stay on one line. With
    // neither fact nor fault it is passed on as it stands.
    std::string_view context;
    // Numbers are worded by rule. 27 microseconds become "0.027 ms" and 1'021'734 become "1021.734
    // ms"; one attempt is singular and three are plural. A bound takes the largest unit that
    // divides it evenly, so 1024 is "1 KiB" while 1000 stays "1000 bytes". A bound on all that was
    // received adds "in all", and a bound on one frame does not. The two named bounds are pinned
    // here to 1 MiB and 64 MiB, so changing either constant fails its row.
    std::string_view words;
  } rows[] = {
      {"look-up queued",
       Reason::Unresolved,
       {UnfinishedLookup::NeverBegan, {}, {}},
       {},
       "",
       "the look-up did not finish: it was still waiting for a free resolver thread"},
      {"look-up unanswered",
       Reason::Unresolved,
       {UnfinishedLookup::Unanswered, {}, {}},
       {},
       "",
       "the look-up did not finish: no answer from the name servers yet"},
      {"no descriptor for the sockets",
       Reason::InternalError,
       {{}, DescriptorShortage{ShortageStep::ProbeSockets, EMFILE}, {}},
       ProbeFault{},
       "",
       "no file descriptor was free for the probe's sockets (Too many open files)"},
      {"no descriptor for the connection",
       Reason::InternalError,
       {{}, DescriptorShortage{ShortageStep::Connection, ENFILE}, {}},
       {},
       "",
       "no file descriptor was free for the connection to the node (Too many open files in "
       "system)"},
      {"no descriptor for the look-up",
       Reason::InternalError,
       {{}, DescriptorShortage{ShortageStep::Lookup, EMFILE}, {}},
       {},
       "",
       "no file descriptor was free for the look-up of the host name (Too many open files)"},
      {"turned away once",
       Reason::Rejected,
       {{}, {}, TurnedAway{1, 27}},
       {},
       "",
       "1 attempt closed unconnected, the quickest in 0.027 ms"},
      {"turned away three times",
       Reason::Rejected,
       {{}, {}, TurnedAway{3, 1'021'734}},
       {},
       "",
       "3 attempts closed unconnected, the quickest in 1021.734 ms"},
      {"a frame over the bound",
       Reason::BadReply,
       {.over_bound = OverBound{AnswerBound::Frame, SHARED_ANSWER_BYTES}},
       {},
       "",
       "1 MiB"},
      {"more than the bound in all",
       Reason::BadReply,
       {.over_bound = OverBound{AnswerBound::Received, SINGLE_RUN_ANSWER_BYTES}},
       {},
       "",
       "64 MiB in all"},
      {"a bound in kibibytes",
       Reason::BadReply,
       {.over_bound = OverBound{AnswerBound::Received, 1024}},
       {},
       "",
       "1 KiB in all"},
      {"a bound of no round size",
       Reason::BadReply,
       {.over_bound = OverBound{AnswerBound::Frame, 1000}},
       {},
       "",
       "1000 bytes"},
      {"the wire's connect error",
       Reason::Refused,
       {.wire_finding = WireFinding::ConnectError},
       {},
       "Connection refused",
       "connect(): Connection refused"},
      {"bytes that are not ZeroMQ, quoted",
       Reason::NotZeromq,
       {.wire_finding = WireFinding::NotZeromq},
       {},
       "HTTP/1.0 400\r\n",
       R"(the node's port answered with bytes that are not ZeroMQ: "HTTP/1.0 400\r\n")"},
      {"ZeroMQ before 3.0",
       Reason::NotCurve,
       {.wire_finding = WireFinding::ZeromqBefore3},
       {},
       "1",
       "the node's port speaks ZeroMQ before 3.0 (major version 1), which has no CURVE"},
      {"another mechanism",
       Reason::NotCurve,
       {.wire_finding = WireFinding::OtherMechanism},
       {},
       "NULL",
       "the node's port speaks ZeroMQ with the NULL mechanism, not CURVE"},
      {"no mechanism",
       Reason::NotCurve,
       {.wire_finding = WireFinding::OtherMechanism},
       {},
       "",
       "the node's port speaks ZeroMQ with no mechanism, not CURVE"},
      {"CURVE that did not take the handshake",
       Reason::HandshakeRejected,
       {.wire_finding = WireFinding::CurveRefused},
       {},
       "",
       "the node's port speaks ZeroMQ with CURVE and did not take this client's handshake: the "
       "key given is not this node's key, or the node's key has changed"},
      {"a step failed",
       Reason::InternalError,
       {},
       failed_step,
       "Interrupted system call",
       "attaching the socket monitor failed: Interrupted system call"},
      {"a socket option failed",
       Reason::InternalError,
       {},
       failed_option,
       "Invalid argument",
       "setting the socket option ZMQ_IPV6 failed: Invalid argument"},
      {"a text of libzmq's alone",
       Reason::InternalError,
       {},
       {},
       "Interrupted system call",
       "Interrupted system call"},
  };
  // Each row goes through both forms of the function, and they must agree: one takes the whole
  // outcome, the other the same parts one by one.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ProbeOutcome outcome;
    outcome.reason = row.reason;
    outcome.facts = row.facts;
    outcome.fault = row.fault;
    // Copied into a string because the outcome owns its text, while the row holds a view.
    outcome.detail_context = std::string(row.context);
    EXPECT_EQ(detail_context_of(outcome, command_line_names()), row.words);
    // The first argument says that no input was empty, which would otherwise take over the words.
    // A missing fault is passed as no step and an empty option. The pool's names are used here and
    // the single run's above, with the same result expected, because none of these facts mentions
    // an input.
    EXPECT_EQ(detail_context_of(std::nullopt, row.facts, row.fault ? row.fault->step : std::nullopt,
                                row.fault ? std::string_view(row.fault->option) : "", row.context,
                                pool_names()),
              row.words);
  }
}

// The steps as the stop of a single run names them, after "failed: " and libzmq's text.
TEST(ReasonSentence, EachStepOfTheProbesOwnIsNamed) {
  const struct {
    ProbeStep step;
    // Filled for the socket option step alone; the words of the other steps have no place for it.
    std::string_view option;
    std::string_view words;
  } rows[] = {
      {ProbeStep::GeneratingKeyPair, "", "generating the client key pair"},
      {ProbeStep::EncodingServerKey, "", "encoding the server key"},
      {ProbeStep::SettingSocketOption, "ZMQ_IDENTITY", "setting the socket option ZMQ_IDENTITY"},
      {ProbeStep::CreatingSocket, "", "creating the ZeroMQ socket"},
      {ProbeStep::AttachingMonitor, "", "attaching the socket monitor"},
      {ProbeStep::ReceivingMonitorEvent, "", "receiving a monitor event"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.words));
    // The step's words are checked without the error first, since they must also read well on
    // their own and not just in front of " failed: ".
    EXPECT_EQ(probe_step_text(row.step, row.option), row.words);
    ProbeFault fault;
    fault.step = row.step;
    fault.option = std::string(row.option);
    // One error text serves all the rows, because the text is appended as it is and does not
    // depend on the step.
    fault.error_text = "Too many open files";
    // The expectation is built from the row's words, so the fault's text has to reuse the step's
    // wording: "creating the ZeroMQ socket failed: Too many open files".
    EXPECT_EQ(fault_text(fault), std::string(row.words) + " failed: Too many open files");
  }
}

// The diagnosis line is "Diagnosis: ", the reason's code, a colon and the sentence. The code, here
// no_wait, is the part that stays the same when a sentence is reworded.
TEST(ReasonSentence, DiagnosisLineAndTheVerdictsErrorText) {
  ProbeOutcome outcome;
  outcome.reason = Reason::NoWait;
  EXPECT_EQ(diagnosis_line(outcome, command_line_names()),
            "Diagnosis: no_wait: The probe did not wait for a reply; nothing is known about the "
            "node; give --timeout and --tries-count values above 0.");
  // With no send error recorded, the verdict falls back to its general text, whatever the
  // diagnosis says in detail.
  EXPECT_EQ(verdict_error_text(outcome), "Cannot connect to remote server");
  // The reason is still NoWait at this point, so the verdict's text is chosen by the presence of a
  // send error and not by the reason.
  outcome.send_error = "Resource temporarily unavailable";
  EXPECT_EQ(verdict_error_text(outcome), "Resource temporarily unavailable");
}

// A target's name is there to tell it from others, so it is left out when it would add nothing to
// the endpoint.
TEST(InputNames, ATargetIsNamedByItsNameAndEndpointOrByItsEndpointAlone) {
  EXPECT_EQ(pool_target_names("beta", ENDPOINT).target, "target beta at tcp://127.0.0.1:9702");
  EXPECT_EQ(pool_target_names("127.0.0.1:9702", ENDPOINT).target, "target tcp://127.0.0.1:9702");
  EXPECT_EQ(pool_target_names("", ENDPOINT).target, "target tcp://127.0.0.1:9702");
  EXPECT_EQ(pool_target_names("beta", ENDPOINT).explain, "");
  // The single run has no target to name, so the option comes back as it is, with no " of " after
  // it.
  EXPECT_EQ(command_line_names().of_target("--zmq_port"), "--zmq_port");
  // With a target the field is followed by " of " and the target's text, which is how the
  // sentences say whose PORT to check when many targets are probed.
  EXPECT_EQ(pool_names().of_target("PORT"), "PORT of target beta at tcp://127.0.0.1:9702");
}

}  // namespace
}  // namespace curve_probe
