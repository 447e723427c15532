// Fuzzes the command-line reader: any argument vector ends in help, the version line, options
// handed over, or a fatal stop with one of the reader's own messages.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errors/fatal_stop.hpp"
#include "fuzzed_arguments.hpp"
#include "main/single_command_line.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FuzzedArguments fuzzed(data, size);
  const std::vector<const char*>& argv = fuzzed.argv;
  curve_probe::ArgumentSequence sequence(argv);
  try {
    const auto line = curve_probe::read_command_line(sequence);
    if (const auto* help = std::get_if<curve_probe::HelpRequested>(&line)) {
      // An unknown argument is never one of the options.
      if (help->unknown_option) {
        const std::string& a = *help->unknown_option;
        if (a == "-h" || a == "--help" || a == "--dest" || a == "--zmq_ip" || a == "--zmq_port" ||
            a == "--timeout" || a == "--tries-count" || a == "--explain" || a == "--output" ||
            a == "--fail-fast" || a == "--version" || a == "--exit-code" || a == "--warning" ||
            a == "--critical" || a == "--trace" || a == "--trace-hops") {
          std::abort();
        }
      }
    } else if (std::holds_alternative<curve_probe::ProbeOptions>(line) &&
               sequence.remaining() != 0) {
      std::abort();  // options are handed over only once every argument is read
    }
  } catch (const curve_probe::FatalStop& stop) {
    const std::string_view message = stop.message();
    if (message.find("is not a valid integer") == std::string_view::npos &&
        message.find("is not a valid number of seconds") == std::string_view::npos &&
        message.find("is not valid Unicode") == std::string_view::npos &&
        message.find("is not an output format") == std::string_view::npos &&
        message.find("is not a number of hops") == std::string_view::npos) {
      std::abort();
    }
  }
  return 0;
}
