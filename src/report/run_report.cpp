// Outcomes of runs that never reached a verdict.
#include "report/run_report.hpp"

#include <string>

namespace curve_probe {

Reason stop_reason(StopKind kind) noexcept {
  switch (kind) {
    case StopKind::InvalidKey:
      return Reason::InvalidKey;
    case StopKind::InvalidAddress:
      return Reason::InvalidAddress;
    case StopKind::InvalidOption:
      return Reason::InvalidOption;
    case StopKind::InternalError:
      return Reason::InternalError;
  }
  return Reason::InternalError;
}

void settle_stopped(RunReport& report, const FatalStop& stop) {
  ProbeOutcome& outcome = report.outcome;
  outcome.reason = stop_reason(stop.kind());
  // The key's own error is on standard error already; the sentence says what to check.
  outcome.detail_context = outcome.reason == Reason::InvalidKey ? std::string() : stop.context();
  outcome.empty_input.reset();
}

void settle_unknown_option(RunReport& report, std::string_view argument) {
  report.outcome.reason = Reason::InvalidOption;
  report.outcome.detail_context = "unknown option " + std::string(argument);
}

}  // namespace curve_probe
