// One probe's story told by the narrator: the single run's fixed lines and the transcript's, each
// with and without the lines of --explain, from one scripted sequence of a probe's reports.
#include "report/probe_narrator.hpp"

#include <gtest/gtest.h>
#include <zmq.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "probe/ledger/ledger_status.hpp"
#include "report/input_names.hpp"

namespace curve_probe {
namespace {

using Lines = std::vector<std::string>;

// The same constant feeds the scripted report and the expected key lines, so the tests hold the
// narrator to printing the key text exactly as it was given, with no re-encoding.
constexpr std::string_view KEY = "rq:rM>}U?@Lns47E1%kR.o@n%FcmmsL/@{H8]yf7";

// A probe that connects, gets a frame that is not UTF-8 on its first try, sees its connection
// refused on a look at the wire, and ends its second try without a reply, cut short.
Lines narrate(const InputNames& names, NarrationOptions options) {
  // The sink below captures this vector by reference, so it is declared before the narrator and
  // outlives it.
  Lines lines;
  ProbeNarrator narrator([&lines](std::string line) { lines.push_back(std::move(line)); }, names,
                         options);
  // The calls from here on follow the order of a real probe, and the expected lists depend on it:
  // the lines are compared as a sequence, so swapping two reports fails the test.
  narrator.server_key_derived(0, KEY);
  narrator.connecting(0, "tcp://127.0.0.1:9702");
  narrator.connected(0);
  narrator.sent(0);
  narrator.try_started(0, 0, 15);
  // Times are given in microseconds and told in milliseconds with three decimals: 497 becomes
  // "0.497 ms".
  narrator.monitor_event(0, TimedEvent{497, MonitorEvent{ZMQ_EVENT_CONNECTED, 12}});
  // The byte 0xFF cannot occur in UTF-8. The console prints the values, "[255, 0]", while the
  // transcript gives just the size, "a frame of 2 bytes".
  const std::uint8_t frame[] = {0xFF, 0x00};
  narrator.bad_frame(0, frame);
  // The second argument counts tries from 0 and the transcript counts them from 1, so this one is
  // told as "Try 1 ended without a reply".
  narrator.try_ended(0, 0, false);
  narrator.try_started(0, 1, 15);
  TcpCheckResult refused;
  refused.connect_error = ConnectError{ConnectFailure::Refused, ECONNREFUSED, "Connection refused"};
  narrator.wire_checked(0, refused, 1'204);
  narrator.try_ended(0, 1, false);
  // The cut and the elapsed time show in the transcript alone, where 30'000'500 microseconds
  // become "30000.500 ms"; the context ends up in brackets inside its diagnosis.
  ProbeOutcome outcome;
  outcome.reason = Reason::Refused;
  outcome.detail_context = "connect(): Connection refused";
  outcome.cut_short = true;
  outcome.elapsed_us = 30'000'500;
  narrator.finished(0, outcome);
  return lines;
}

TEST(ProbeNarrator, TellsTheProbeInEachVoiceWithAndWithoutTheExplainLines) {
  const std::string key_line = "CURVE server key derived from --dest (Z85): " + std::string(KEY);
  const std::string target_key_line =
      "CURVE server key derived from DEST (Z85): " + std::string(KEY);
  const std::string event = "  at 0.497 ms: TCP connection established";
  const std::string wire = "  at 1.204 ms: plain TCP connect failed: Connection refused";
  // These lines must come out whether or not explaining is on; the index-based list below reuses
  // them, so adding or removing one here shifts its positions.
  const Lines console = {"Trying to connect to tcp://127.0.0.1:9702",
                         "Connection should be created",
                         "Successfully sent message: " + std::string(LEDGER_STATUS_REQUEST),
                         "Waiting for 15 seconds for getting reply from server",
                         "Error [255, 0] was occurred",
                         "Make another try for checking",
                         "Waiting for 15 seconds for getting reply from server",
                         "Make another try for checking",
                         "Error: Cannot connect to remote server"};
  // Explaining adds lines between the fixed ones and changes none of them: the event follows the
  // first wait, and the wire's finding follows the second.
  const Lines explained = {console[0], console[1], console[2], console[3], event,     console[4],
                           console[5], console[6], wire,       console[7], console[8]};
  const std::string diagnosis =
      "Diagnosis: refused: The TCP connection was refused (connect(): Connection refused): "
      "nothing listens on that address and port, or a firewall rejects the connection; check "
      "that the node runs and listens on PORT of target alpha at tcp://127.0.0.1:9702, then the "
      "firewall rules on the way.";
  const Lines transcript = {target_key_line,
                            "Trying to connect to tcp://127.0.0.1:9702",
                            "Connection should be created",
                            "Request sent: LEDGER_STATUS",
                            "Try 1: waiting for 15 seconds for getting reply from server",
                            event,
                            "  a frame of 2 bytes came back that is not UTF-8 text",
                            "Try 1 ended without a reply",
                            "Try 2: waiting for 15 seconds for getting reply from server",
                            wire,
                            "Try 2 ended without a reply",
                            "The probe was cut short after 30000.500 ms",
                            diagnosis};
  // The key line goes in front because the key is reported before the connection is begun.
  Lines explained_with_key = explained;
  explained_with_key.insert(explained_with_key.begin(), key_line);

  const InputNames target = target_names("alpha", "tcp://127.0.0.1:9702", "debug=true");
  // In the options, the first flag turns the narration on and the second adds the explaining
  // lines. With the first off, as in the silent case, the whole script must yield no line at all.
  const struct {
    const char* name;
    InputNames names;
    NarrationOptions options;
    Lines expected;
  } cases[] = {
      {"console", command_line_names(), {NarrationVoice::Console, true, false}, console},
      {"console, explained",
       command_line_names(),
       {NarrationVoice::Console, true, true},
       explained_with_key},
      {"console, silent", command_line_names(), {NarrationVoice::Console, false, false}, {}},
      {"transcript", target, {NarrationVoice::Transcript, true, true}, transcript},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(narrate(c.names, c.options), c.expected);
  }
}

// The narrator hears nothing but the end of the probe here, so what comes out is the verdict
// alone. Explaining is on, yet no diagnosis is expected: in the console voice the narrator leaves
// it out. An endpoint that could not be used gets no verdict line, though its reason is a failure.
TEST(ProbeNarrator, ConsoleVerdictAfterAReplyAndNoneAfterARefusedEndpoint) {
  const struct {
    const char* name;
    ProbeOutcome outcome;
    Lines expected;
  } cases[] = {
      {"replied",
       [] {
         ProbeOutcome outcome;
         outcome.reason = Reason::Ok;
         outcome.replied = true;
         return outcome;
       }(),
       {"ZMQ CONNECTION IS POSSIBLE!!!"}},
      {"send failed",
       [] {
         ProbeOutcome outcome;
         outcome.reason = Reason::SendFailed;
         // This text takes the place of the general "Cannot connect to remote server" after
         // "Error: ".
         outcome.send_error = "Resource temporarily unavailable";
         return outcome;
       }(),
       {"Error: Resource temporarily unavailable"}},
      {"refused endpoint",
       [] {
         ProbeOutcome outcome;
         outcome.reason = Reason::InvalidAddress;
         outcome.connect_error = "Invalid argument";
         return outcome;
       }(),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Lines lines;
    ProbeNarrator narrator([&lines](std::string line) { lines.push_back(std::move(line)); },
                           command_line_names(), {NarrationVoice::Console, true, true});
    narrator.finished(0, c.outcome);
    EXPECT_EQ(lines, c.expected);
  }
}

}  // namespace
}  // namespace curve_probe
