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
#include "report/pool_report_json.hpp"
#include "report/pool_report_nagios.hpp"
#include "report/run_report.hpp"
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

// The diagnostic: one line for what the user can mend (a file or command line the run cannot
// use), the whole diagnostic for the run's own failure. Then the report in the format read so
// far, so that a machine reading the output sees why: the plugin's one line, the JSON's error
// object.
int stopped(PoolFormat format, const FatalStop& stop) {
  if (stop.kind() == StopKind::InternalError) {
    write_diagnostic(stop);
  } else {
    write_mistake_line(stop);
  }
  try {
    switch (format) {
      case PoolFormat::Nagios:
        print_line(pool_unknown_line(stop.context()));
        return POOL_NAGIOS_BAD_INPUT_STATUS;
      case PoolFormat::Json:
      case PoolFormat::Jsonl:
        print_line(
            pool_error_json(stop_reason(stop.kind()), stop.context(), format == PoolFormat::Json));
        break;
      case PoolFormat::Text:
        break;
    }
  } catch (const FatalStop& failed) {
    write_diagnostic(failed);
  } catch (const std::bad_alloc&) {  // NOLINT(bugprone-empty-catch): the status says it all
  }
  return format == PoolFormat::Nagios ? POOL_NAGIOS_BAD_INPUT_STATUS : POOL_BAD_INPUT_STATUS;
}

}  // namespace

int pool_entry(std::span<const char* const> argv, InterruptionWatch& watch) {
  ArgumentSequence args(argv);
  PoolFormat format = PoolFormat::Text;
  try {
    return run(args, format, watch);
  } catch (const FatalStop& stop) {
    return stopped(format, stop);
  } catch (const std::bad_alloc&) {
    const FatalStop stop("out of memory", SourcePlace::current(), CallStack{});
    return stopped(format, stop);
  }
}

}  // namespace curve_probe
