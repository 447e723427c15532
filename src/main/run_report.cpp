// Outcomes of runs that never reached a verdict.
#include "main/run_report.hpp"

namespace curve_probe {

// Turns the stage a run had reached, or a bad argument, into the reason and its matching detail;
// both are set together, so a report never pairs one outcome's reason with another's text.
void settle_stopped(RunReport& report, std::string_view message) {
  report.reason = report.if_stopped;
  switch (report.reason) {
    case Reason::InvalidAddress:
      report.detail = reason_detail(report.reason, report.stop_context);
      break;
    // The key's sentence takes no text, so `message` is dropped.
    case Reason::InvalidKey:
      report.detail = reason_detail(report.reason);
      break;
    default:
      report.detail = reason_detail(report.reason, message);
      break;
  }
}

void settle_unknown_option(RunReport& report, std::string_view argument) {
  report.reason = Reason::InvalidOption;
  report.detail = reason_detail(report.reason, "unknown option " + std::string(argument));
}

}  // namespace curve_probe
