// The run flow: the probe on the engine, then the verdict's consequences.
#include "main/run_flow.hpp"

#include "errors/fatal_stop.hpp"
#include "errors/quoted.hpp"
#include "main/report_output.hpp"
#include "main/run_printer.hpp"
#include "probe/probe_engine.hpp"

namespace curve_probe {

int run_flow(const ProbeOptions& options, const ReportOptions& report_options, RunReport& report) {
  ProbeRequest request;
  request.target = {options.dest, options.zmq_ip, options.zmq_port, std::nullopt};
  request.settings.timeout = options.timeout;
  request.settings.tries_count = options.tries_count;
  request.settings.diagnose = report_options.monitored();
  request.settings.fail_fast = report_options.fail_fast;

  {
    ProbeEngine engine(EngineOptions{1, 1});
    RunPrinter printer(options, report_options, report);
    engine.add(std::move(request));
    engine.run(printer);
  }  // socket and context are released before the verdict's consequences
  if (const auto& refused = report.outcome.connect_error) {
    // The line with the text is out already; the stop shows it once more, quoted.
    fatal_stop(quoted(*refused), StopKind::InvalidAddress, *refused);
  }
  if (!report_options.monitored()) return 0;
  return finish_report(report_options, report, RunEnd::Verdict);
}

}  // namespace curve_probe
