// Fuzzes the pool run's command line: the choice between the single and the pool run never
// crashes, and the pool reader ends in help, options naming one file (targets or genesis), or a
// usage error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "errors/fatal_stop.hpp"
#include "fuzzed_arguments.hpp"
#include "main/pool_command_line.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FuzzedArguments fuzzed(data, size);
  const std::vector<std::string>& args = fuzzed.args;
  const std::vector<const char*>& argv = fuzzed.argv;
  const bool pool = curve_probe::asks_for_pool(argv);
  bool named_targets = false;
  for (const auto& a : args) named_targets = named_targets || a == "--targets" || a == "--genesis";
  if (pool && !named_targets) std::abort();

  curve_probe::ArgumentSequence sequence(argv);
  curve_probe::PoolFormat format = curve_probe::PoolFormat::Text;
  try {
    const auto line = curve_probe::read_pool_command_line(sequence, format);
    if (const auto* options = std::get_if<curve_probe::PoolOptions>(&line)) {
      if (sequence.remaining() != 0 || options->output != format) std::abort();
      if (options->parallel && *options->parallel == 0) std::abort();
      // Read to the end with --targets or --genesis where an option stands: one file is named.
      if (pool && options->targets.empty() == options->genesis.empty()) std::abort();
    }
  } catch (const curve_probe::FatalStop& stop) {
    if (stop.kind() != curve_probe::StopKind::InvalidOption) std::abort();
  }
  return 0;
}
