// The command line of a pool run ("--targets FILE" or "--genesis FILE"): which command lines ask
// for one, and reading its options.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "main/arguments.hpp"

namespace curve_probe {

enum class PoolFormat { Text, Json, Jsonl, Nagios };

// Which of each validator's endpoints a run from a genesis file probes.
enum class StackChoice { Client, Node, Both };

struct PoolOptions {
  // The file that names the nodes, "-" for standard input: exactly one of the two is given.
  std::string targets;  // the targets file, one node a line
  std::string genesis;  // the pool's genesis transactions, whose validators are the targets
  std::optional<std::size_t> parallel;    // probes open at once; DEFAULT_PARALLEL when not given
  std::optional<std::size_t> max_failed;  // the nagios threshold; the tolerated failures if not
  // libzmq's I/O threads, which run the handshakes; by the pool's size when not given
  // (pool_flow.hpp's io_threads_for).
  std::optional<int> io_threads;
  // "--warning" and "--critical": plugin thresholds on each node's reply time, in microseconds.
  std::optional<std::int64_t> warning_us;
  std::optional<std::int64_t> critical_us;
  std::int64_t timeout = 15;  // seconds per try, for every target
  std::int32_t tries_count = 3;
  bool explain = false;
  // A failure that waiting cannot change (refused, a wrong key, ...) ends its probe at once;
  // "--no-fail-fast" keeps every target's full waits.
  bool fail_fast = true;
  bool trace = false;           // "--trace"
  std::int32_t trace_hops = 0;  // "--trace-hops"; 0: not given
  PoolFormat output = PoolFormat::Text;
  StackChoice stacks = StackChoice::Client;
};

// Probes open at once when --parallel is not given (see docs/benchmarks.md for how it was chosen).
inline constexpr std::size_t DEFAULT_PARALLEL = 256;
// The most libzmq I/O threads --io-threads takes.
inline constexpr std::int64_t MOST_IO_THREADS = 64;

// True when "--targets" or "--genesis" stands where the single run's reader would take it for an
// option: before any "-h", "--help", "--version" or unknown option, and not as the value of
// another option. A command line without either is the single run's, unchanged.
bool asks_for_pool(std::span<const char* const> argv) noexcept;

// The pool run asked for help ("-h" or "--help").
struct PoolHelpRequested {};
// The pool run asked for the version ("--version").
struct PoolVersionRequested {};

using PoolCommandLine = std::variant<PoolHelpRequested, PoolVersionRequested, PoolOptions>;

// Takes the program's name, then the options. Values are the next argument, the last repeated
// option wins; the options both runs take are read as shared_options.hpp says, and "--exit-code"
// is taken and changes nothing. Whatever cannot be used is a fatal
// stop of kind InvalidOption naming it: an unknown option, a missing or malformed value,
// "--dest", "--zmq_ip" or "--zmq_port" (the file names the nodes), "--targets" and "--genesis"
// both, a wait too long to count in milliseconds, "--stack node" or "both" with "--targets" (a
// targets file holds no node port). "--output" goes into
// `format` as it is read, so that a stop half-way is reported in the format read so far.
PoolCommandLine read_pool_command_line(ArgumentSequence& args, PoolFormat& format);

// Writes the pool run's help text to standard output.
void print_pool_help();

}  // namespace curve_probe
