// Process entry.
#include "main/process_entry.hpp"

#include <new>
#include <span>
#include <variant>

#include "errors/console.hpp"
#include "errors/fatal_stop.hpp"
#include "main/command_line.hpp"
#include "main/run_flow.hpp"

namespace curve_probe {

int process_entry(int argc, const char* const* argv) {
  prepare_standard_streams();
  ArgumentSequence args(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
  try {
    CommandLine command_line = read_command_line(args);
    if (auto* help = std::get_if<HelpRequested>(&command_line)) {
      if (help->unknown_option) print_line("Unknown option " + *help->unknown_option);
      print_help();
      return 0;
    }
    return run_flow(std::get<ProbeOptions>(command_line), args);
  } catch (const FatalStop& stop) {
    // Everything the run held was released while unwinding to here.
    write_diagnostic(stop);
    return FATAL_EXIT_STATUS;
  } catch (const std::bad_alloc&) {
    write_diagnostic(FatalStop("out of memory", SourcePlace::current(), CallStack{}));
    return FATAL_EXIT_STATUS;
  }
}

}  // namespace curve_probe
