// curve-probe: can a CURVE-secured ZeroMQ connection to a validator node be made, and is it
// answered? One node (the single run) or every target of a pool (the pool run).
#include <cstddef>
#include <span>

#include "errors/console.hpp"
#include "main/interruption.hpp"
#include "main/pool_command_line.hpp"
#include "main/pool_entry.hpp"
#include "main/single_entry.hpp"

int main(int argc, char** argv) {
  using namespace curve_probe;
  // First of all, before any thread and any reading: a signal from here on is an event of the
  // run, which each kind of run then handles as it must.
  InterruptionWatch watch;
  prepare_standard_streams();
  const std::span<const char* const> arguments(argv, static_cast<std::size_t>(argc));
  return asks_for_pool(arguments) ? pool_entry(arguments, watch) : single_entry(arguments, watch);
}
