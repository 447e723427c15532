// What a run that reports (--explain, --output, --fail-fast) knows about itself, filled as the
// run goes, so that a run cut short by a fatal stop can still be reported.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "probe/diagnosis.hpp"
#include "probe/reason.hpp"

namespace curve_probe {

struct RunReport {
  std::optional<std::string> endpoint;    // once the command line has been read
  std::optional<std::string> server_key;  // the Z85 server key, once derived from --dest
  std::int32_t tries = 0;                 // waits begun
  ConnectionDiagnosis diagnosis;          // events, step timings, the classifier

  // What a fatal stop raised now would stand for, and the text its sentence quotes (for
  // invalid_address the connect error; other reasons take the stop's message).
  Reason if_stopped = Reason::InvalidOption;
  std::string stop_context;

  // The outcome, once there is one.
  Reason reason = Reason::InternalError;
  std::string detail;

  bool possible() const noexcept { return reason == Reason::Ok; }
};

// Sets the outcome of a run ended by a fatal stop with `message`: the reason the run was at
// (if_stopped) and its sentence.
void settle_stopped(RunReport& report, std::string_view message);

// Sets the outcome of a command line that named an unknown option: invalid_option.
void settle_unknown_option(RunReport& report, std::string_view argument);

}  // namespace curve_probe
