// What the report of a single run says: the probe's outcome, or as much of it as the run had seen
// when it stopped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "errors/fatal_stop.hpp"
#include "probe/engine/probe_request.hpp"
#include "probe/engine/reason.hpp"

namespace curve_probe {

struct RunReport {
  // Filled as the run goes (endpoint, server key, tries begun, events), and whole once the probe
  // has ended.
  ProbeOutcome outcome;
  // The signal that stopped the run ("SIGTERM") and its number, when one did.
  std::optional<std::string> interrupted_by;
  int interrupted_signal = 0;

  bool possible() const noexcept { return outcome.possible(); }
};

// The reason a fatal stop stands for in a report.
Reason stop_reason(StopKind kind) noexcept;

// Sets the outcome of a run ended by `stop`: the reason it stands for and what its sentence
// quotes.
void settle_stopped(RunReport& report, const FatalStop& stop);

// Sets the outcome of a command line that named an unknown option: invalid_option.
void settle_unknown_option(RunReport& report, std::string_view argument);

}  // namespace curve_probe
