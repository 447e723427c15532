// The single run's listener: prints the operator's lines as the probe goes, and keeps what the
// report needs.
#pragma once

#include <optional>

#include "main/probe_options.hpp"
#include "main/report_options.hpp"
#include "probe/engine/forwarding_listener.hpp"
#include "report/probe_narrator.hpp"
#include "report/run_report.hpp"

namespace curve_probe {

// In text output, the progress lines, the verdict and the hints (and with --explain the server
// key and a line per event as it comes), told by the report's narrator in the console's voice; in
// the other formats nothing. Either way `report` is kept up to date, so that a run cut short by a
// fatal stop can still be reported.
class RunPrinter final : public ForwardingListener {
 public:
  RunPrinter(const ProbeOptions& options, const ReportOptions& report_options, RunReport& report);

  // What the report keeps; every other call goes to the narrator alone.
  void server_key_derived(ProbeId id, std::string_view server_key_z85) override;
  void try_started(ProbeId id, std::int32_t index, std::int64_t timeout) override;
  void monitor_event(ProbeId id, const TimedEvent& event) override;
  void finished(ProbeId id, const ProbeOutcome& outcome) override;

  // Why the probe could not run as asked, where it could not: the run then ends with a fatal
  // stop, and the report keeps what it had seen before.
  const std::optional<ProbeFault>& fault() const noexcept { return fault_; }

 private:
  const ProbeOptions& options_;
  bool text_;
  ProbeNarrator narrator_;
  RunReport& report_;
  std::optional<ProbeFault> fault_;
};

}  // namespace curve_probe
