// Catching a pool run's fatal stops and reporting them in its format.
#include "main/pool_entry.hpp"

#include <new>
#include <variant>

#include "errors/console.hpp"
#include "errors/fatal_stop.hpp"
#include "main/interruption.hpp"
#include "main/pool_command_line.hpp"
#include "main/pool_flow.hpp"
#include "pool/pool_results.hpp"
#include "report/pool_report_nagios.hpp"
#include "version/version.hpp"

namespace curve_probe {
namespace {

int run(ArgumentSequence& args, PoolFormat& format, InterruptionWatch& watch) {
  PoolCommandLine command_line = read_pool_command_line(args, format);
  if (!std::holds_alternative<PoolOptions>(command_line)) watch.release();  // not a run
  if (std::holds_alternative<PoolHelpRequested>(command_line)) {
    print_pool_help();
    return 0;
  }
  if (std::holds_alternative<PoolVersionRequested>(command_line)) {
    print_line(version_line("curve-probe"));
    return 0;
  }
  return run_pool(std::get<PoolOptions>(command_line), watch);
}

// After the diagnostic: the plugin still prints its one line, so that the monitoring shows why.
int stopped(PoolFormat format, const FatalStop& stop) {
  if (format != PoolFormat::Nagios) return POOL_BAD_INPUT_STATUS;
  try {
    print_line(pool_unknown_line(stop.context()));
  } catch (const FatalStop& failed) {
    write_diagnostic(failed);
  } catch (const std::bad_alloc&) {  // NOLINT(bugprone-empty-catch): the status says it all
  }
  return POOL_NAGIOS_BAD_INPUT_STATUS;
}

}  // namespace

int pool_entry(std::span<const char* const> argv, InterruptionWatch& watch) {
  ArgumentSequence args(argv);
  PoolFormat format = PoolFormat::Text;
  try {
    return run(args, format, watch);
  } catch (const FatalStop& stop) {
    write_diagnostic(stop);
    return stopped(format, stop);
  } catch (const std::bad_alloc&) {
    const FatalStop stop("out of memory", SourcePlace::current(), CallStack{});
    write_diagnostic(stop);
    return stopped(format, stop);
  }
}

}  // namespace curve_probe
