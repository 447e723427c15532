// Entry of a single run: its command line, the run, and where its fatal stops are caught.
#include "main/single_entry.hpp"

#include <new>
#include <span>
#include <string_view>
#include <variant>

#include "errors/console.hpp"
#include "errors/fatal_stop.hpp"
#include "main/interruption.hpp"
#include "main/report_output.hpp"
#include "main/single_command_line.hpp"
#include "main/single_flow.hpp"
#include "probe/address/endpoint.hpp"
#include "report/run_report.hpp"
#include "version/version.hpp"

namespace curve_probe {
namespace {

int run(ArgumentSequence& args, ReportOptions& report_options, RunReport& report,
        InterruptionWatch& watch) {
  CommandLine command_line = read_command_line(args, report_options);
  if (!std::holds_alternative<ProbeOptions>(command_line)) watch.release();  // not a run
  if (auto* help = std::get_if<HelpRequested>(&command_line)) {
    // A mistyped option must not pass for a result where a machine reads the output.
    if (help->unknown_option && report_options.output != OutputFormat::Text) {
      settle_unknown_option(report, *help->unknown_option);
      return finish_report(report_options, report, RunEnd::UnknownOption);
    }
    if (help->unknown_option) print_line("Unknown option " + *help->unknown_option);
    print_help();
    // A script that asked for the exit status must not read the mistake as a verdict.
    return help->unknown_option && report_options.exit_code ? USAGE_EXIT_STATUS : 0;
  }
  if (std::holds_alternative<VersionRequested>(command_line)) {
    print_line(version_line("curve-probe"));
    return 0;
  }
  const auto& options = std::get<ProbeOptions>(command_line);
  report.outcome.endpoint = make_endpoint(options.zmq_ip, options.zmq_port);
  return run_single(options, report_options, report, watch);
}

// After the diagnostic of a fatal stop: the report of the run that stopped, where one is asked.
int stopped(const ReportOptions& report_options, RunReport& report, const FatalStop& stop) {
  if (!report_options.monitored()) return FATAL_EXIT_STATUS;
  settle_stopped(report, stop);
  return finish_report(report_options, report, RunEnd::FatalStop);
}

}  // namespace

int single_entry(std::span<const char* const> argv, InterruptionWatch& watch) {
  ArgumentSequence args(argv);
  // Outside the try, so that a fatal stop can still be reported in the format read so far.
  ReportOptions report_options;
  RunReport report;
  try {
    return run(args, report_options, report, watch);
  } catch (const FatalStop& stop) {
    // Everything the run held was released while unwinding to here.
    write_diagnostic(stop);
    return stopped(report_options, report, stop);
  } catch (const std::bad_alloc&) {
    const FatalStop stop("out of memory", SourcePlace::current(), CallStack{});
    write_diagnostic(stop);
    return stopped(report_options, report, stop);
  }
}

}  // namespace curve_probe
