// The single run's flow: the probe on the engine, then the verdict's consequences.
#include "main/single_flow.hpp"

#include <optional>
#include <string>

#include "errors/fatal_stop.hpp"
#include "errors/quoted.hpp"
#include "errors/vantor_error.hpp"
#include "main/interruption.hpp"
#include "main/report_output.hpp"
#include "main/run_printer.hpp"
#include "main/shared_options.hpp"
#include "probe/engine/probe_engine.hpp"
#include "report/engine_error_text.hpp"
#include "report/input_names.hpp"
#include "report/reason_text.hpp"

namespace curve_probe {
namespace {

// A probe that could not run as asked ends the run as a stop where it was met would, raised at
// that place: the key's error in its debug form, the wait that cannot be counted, the call that
// failed.
[[noreturn]] void stop_on(const ProbeFault& fault, const ProbeOptions& options) {
  if (fault.key_error) fatal_stop_on(*fault.key_error, fault.where);
  if (fault.input == ProbeInput::Timeout) {
    fatal_stop("arithmetic overflow: " + std::to_string(options.timeout) +
                   " seconds do not fit in a signed 64-bit count of milliseconds",
               StopKind::InvalidOption, {}, fault.where);
  }
  fatal_stop(fault_text(fault), fault.where);
}

}  // namespace

int run_single(const ProbeOptions& options, const ReportOptions& report_options, RunReport& report,
               InterruptionWatch& watch) {
  ProbeRequest request;
  request.target = {options.dest, options.zmq_ip, options.zmq_port, std::nullopt};
  request.settings.timeout = options.timeout;
  request.settings.tries_count = options.tries_count;
  request.settings.diagnose = report_options.monitored();
  request.settings.fail_fast = report_options.fail_fast;
  request.settings.trace_hops = hops_to_trace(report_options.trace, report_options.trace_hops);

  // A monitoring system's own time-out stops a run with SIGTERM: where a report is asked for, it
  // is still written. The plain text run keeps the signals' default effect.
  const bool hears_signals = report_options.output != OutputFormat::Text || report_options.explain;
  if (hears_signals) {
    watch.expect_working();
  } else {
    watch.release();  // before the engine's threads, which take the mask of this one
  }
  std::optional<ProbeFault> fault;
  {
    ProbeEngine engine(EngineOptions{1, 1});
    RunPrinter printer(options, report_options, report);
    engine.add(std::move(request), printer);
    while (engine.unfinished() > 0) {
      if (auto stepped = engine.step(hears_signals ? watch.fd() : -1); !stepped) {
        fatal_stop(engine_error_message(stepped.error()), stepped.error().where);
      }
      if (const auto signal = hears_signals ? watch.received() : std::nullopt) {
        report.interrupted_by = signal_name(*signal);
        report.interrupted_signal = *signal;
        engine.interrupt(*report.interrupted_by);
      }
    }
    fault = printer.fault();
  }  // socket and context are released before the verdict's consequences
  if (fault) stop_on(*fault, options);
  if (report.interrupted_by) return finish_report(report_options, report, RunEnd::Interrupted);
  if (const auto& refused = report.outcome.connect_error) {
    // The line with the text is out already; the stop shows it once more, quoted.
    fatal_stop(quoted(*refused), StopKind::InvalidAddress,
               detail_context_of(report.outcome, command_line_names()));
  }
  if (!report_options.monitored()) return report_options.exit_code && !report.outcome.replied;
  return finish_report(report_options, report, RunEnd::Verdict);
}

}  // namespace curve_probe
