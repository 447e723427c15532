// The sentence of each reason code: the likely cause and what to check for it, in the names the
// front end gives its inputs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "probe/engine/probe_request.hpp"
#include "probe/engine/reason.hpp"
#include "report/input_names.hpp"

namespace curve_probe {

// One sentence. `context` is put in where the reason has one: the libzmq error text or the input
// that was empty (invalid_address), the error text (send_failed), what the wire showed (refused,
// unreachable, blocked, not_zeromq, not_curve; for handshake_rejected only whether it showed
// anything), the ZAP status code (auth_rejected), the message of what stopped the run
// (invalid_option, internal_error), the signal (interrupted), the attempts turned away
// (rejected).
std::string reason_sentence(Reason reason, std::string_view context, const InputNames& names);

// What a sentence quotes: "--zmq_port is empty" (in `names`) for an empty input, else `context`.
std::string detail_context_of(std::optional<ProbeInput> empty_input, std::string_view context,
                              const InputNames& names);
// The same where the probe's own facts speak first: an empty input, then `facts` (a look-up
// that had not ended, a want of descriptors, the attempts turned away, a bound gone over: "1 MiB"
// for a frame, "64 MiB in all"; what the wire showed, with `context` its detail), then
// `context`, after "<failed_step> failed: " where a step of the probe failed (`failed_option`:
// the socket option it set).
std::string detail_context_of(std::optional<ProbeInput> empty_input, const ReasonFacts& facts,
                              std::optional<ProbeStep> failed_step, std::string_view failed_option,
                              std::string_view context, const InputNames& names);
std::string detail_context_of(const ProbeOutcome& outcome, const InputNames& names);

// "setting the socket option ZMQ_IDENTITY": a step of the probe's own, `option` the socket
// option of SettingSocketOption.
std::string probe_step_text(ProbeStep step, std::string_view option);
// "<step> failed: <error text>": the internal_error of a fault, as the run that stops on it says.
std::string fault_text(const ProbeFault& fault);

// The sentence of `outcome`'s reason, with what it quotes.
std::string reason_sentence(const ProbeOutcome& outcome, const InputNames& names);

// "Diagnosis: " + the reason code + ": " + the sentence.
std::string diagnosis_line(const ProbeOutcome& outcome, const InputNames& names);

// The error text of the plain run's negative verdict: the send error, or "Cannot connect to
// remote server".
std::string verdict_error_text(const ProbeOutcome& outcome);

}  // namespace curve_probe
