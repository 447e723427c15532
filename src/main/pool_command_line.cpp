// The pool run's own options, beside the shared ones, and its help text.
#include "main/pool_command_line.hpp"

#include <string_view>

#include "errors/console.hpp"
#include "errors/fatal_stop.hpp"
#include "errors/quoted.hpp"
#include "main/shared_options.hpp"
#include "probe/ledger/ledger_status.hpp"

namespace curve_probe {
namespace {

bool is_one_of(std::string_view arg, std::span<const std::string_view> names) {
  for (const std::string_view name : names) {
    if (arg == name) return true;
  }
  return false;
}

// Never returns, so callers may use an optional right after the check that calls this, without an
// else branch.
[[noreturn]] void usage_error(std::string message) {
  fatal_stop(std::move(message), StopKind::InvalidOption);
}

// Reads a count of at least `least`, which must not be negative: the comparison is made while the
// number is still signed, so "-1" is refused here instead of turning into a huge size_t in the
// cast.
std::size_t count_or_stop(std::string_view option, const std::string& value, std::int64_t least) {
  const std::int64_t count = int64_or_stop(option, value);
  if (count < least) {
    usage_error("the value " + quoted(value) + " of " + std::string(option) + " is below " +
                std::to_string(least));
  }
  return static_cast<std::size_t>(count);
}

// A separate table from output_format_named, because "jsonl" exists for pool runs alone.
std::optional<PoolFormat> pool_format_named(std::string_view name) {
  if (name == "text") return PoolFormat::Text;
  if (name == "json") return PoolFormat::Json;
  if (name == "jsonl") return PoolFormat::Jsonl;
  if (name == "nagios") return PoolFormat::Nagios;
  return std::nullopt;
}

// The sentence after "--dest cannot be given with": the file that names the nodes instead.
std::string named_by_file(std::string_view source) {
  if (source == "--genesis") {
    return "--genesis: the genesis file names the nodes, its validators by alias";
  }
  return "--targets: the targets file names the nodes, one a line (DEST ADDRESS PORT [NAME])";
}

}  // namespace

// Looks ahead over the raw arguments without consuming them, so whichever reader is chosen still
// starts from the front. It has to step over values just as the readers do, or a value could be
// mistaken for an option: in "--dest --targets" the second word is the value of --dest, and the
// answer is false.
bool asks_for_pool(std::span<const char* const> argv) noexcept {
  for (std::size_t i = 1; i < argv.size(); ++i) {
    // A null entry is read as empty text, since building a string_view from a null pointer is
    // undefined.
    const std::string_view arg = argv[i] == nullptr ? std::string_view() : argv[i];
    if (arg == "--targets" || arg == "--genesis") return true;
    const SharedOption* shared = find_shared_option(arg);
    if (shared != nullptr) {
      // Steps over the value. When the value is missing, the index simply passes the end and the
      // loop finishes with false.
      if (shared->takes_value()) ++i;
    } else if (is_one_of(arg, NODE_OPTIONS) || is_one_of(arg, POOL_ONLY_OPTIONS)) {
      // Names in these two lists are followed by a value; those in POOL_ONLY_FLAGS stand alone and
      // must not step. A new pool option has to be entered in the right list as well as in
      // read_pool_command_line, or a command line that puts it before --targets goes to the single
      // run.
      ++i;
    } else if (!is_one_of(arg, POOL_ONLY_FLAGS)) {
      return false;  // help, or an option the single run does not know: it stops here
    }
  }
  return false;
}

// Handles each option as it comes and leaves to the end the conflicts that depend on options in
// either order. `format` belongs to the caller and is updated during the loop, so it is usable
// even if this function never returns.
PoolCommandLine read_pool_command_line(ArgumentSequence& args, PoolFormat& format) {
  (void)args.take();  // the program's name
  PoolOptions options;
  // The exit-code flag is taken for scripts that pass it to every run, and kept nowhere: a pool
  // run's text exits 1 anyway.
  const SharedFields fields{
      &options.timeout,    &options.tries_count, &options.explain, &options.fail_fast, nullptr,
      &options.warning_us, &options.critical_us, &options.trace,   &options.trace_hops};
  // Held back until the loop ends, because the message must say which of the two files replaces
  // the node options.
  std::optional<std::string> node_option;  // the first, while no file is named yet
  while (auto argument = args.take()) {
    const std::string& arg = *argument;
    // Skips the checks after the loop: "--dest X --targets f --help" gives the help, whereas
    // "--targets f --dest X --help" has already stopped at --dest.
    if (arg == "-h" || arg == "--help") return PoolHelpRequested{};
    if (arg == "--version") return PoolVersionRequested{};
    // Unlike the single run's reader, a missing value is an error of its own here. A value that is
    // present but empty is passed on for the option to judge.
    auto value = [&args, &arg] {
      auto taken = args.take();
      if (!taken) usage_error(arg + " needs a value");
      return std::move(*taken);
    };
    if (const SharedOption* shared = find_shared_option(arg)) {
      // Taken before the option is told apart, so the text is at hand for the messages below; for
      // a flag it stays empty and no argument is consumed.
      const std::string text = shared->takes_value() ? value() : std::string{};
      // The output name is handled here and not by read_shared_option, because the pool run has
      // its own set of formats.
      if (std::holds_alternative<OutputName>(shared->field)) {
        const auto named = pool_format_named(text);
        if (!named) {
          usage_error("the value " + quoted(text) +
                      " of --output is not an output format: text, json, jsonl or nagios");
        }
        format = *named;
        options.output = *named;
      } else {
        read_shared_option(*shared, text, fields);
      }
      // Checked as soon as the option is read, while its text can still be quoted, and before any
      // node is probed.
      if (arg == "--timeout" && !wait_in_ms(options.timeout)) {
        usage_error("the value " + quoted(text) +
                    " of --timeout is too large: the wait cannot be counted in milliseconds");
      }
    } else if (arg == "--targets" || arg == "--genesis") {
      // One branch serves both options: `file` is the field being set and `other` its rival.
      // Repeating the same option replaces the file; naming the rival stops the run.
      std::string& file = arg == "--targets" ? options.targets : options.genesis;
      const std::string& other = arg == "--targets" ? options.genesis : options.targets;
      if (!other.empty()) {
        usage_error(arg + " cannot be given with " +
                    (arg == "--targets" ? "--genesis" : "--targets") +
                    ": one file names the nodes, a targets file or the pool's genesis file");
      }
      file = value();
      // An empty string is how both fields say "not given", so an empty name must be refused, or
      // the conflict checks here and after the loop would miss that the option was there.
      if (file.empty()) usage_error("the value of " + arg + " is empty: name a file");
    } else if (is_one_of(arg, NODE_OPTIONS)) {
      // Named with the file of the command line, which may come after it.
      if (!options.targets.empty() || !options.genesis.empty()) {
        usage_error(arg + " cannot be given with " +
                    named_by_file(options.genesis.empty() ? "--targets" : "--genesis"));
      }
      // Keeps the first one: with "--dest a --zmq_ip b --targets f" the message names --dest.
      if (!node_option) node_option = arg;
      (void)args.take();  // its value, as the single run would take it
    } else if (arg == "--no-fail-fast") {
      // Writes the same field as --fail-fast, so the later of the two decides.
      options.fail_fast = false;
    } else if (arg == "--parallel") {
      options.parallel = count_or_stop(arg, value(), 1);
    } else if (arg == "--max-failed") {
      // Zero is allowed, unlike for --parallel, and differs from leaving the option out: the field
      // then holds 0 and not nothing, which would stand for the tolerated failures.
      options.max_failed = count_or_stop(arg, value(), 0);
    } else if (arg == "--stack") {
      const std::string text = value();
      if (text == "client") {
        options.stacks = StackChoice::Client;
      } else if (text == "node") {
        options.stacks = StackChoice::Node;
      } else if (text == "both") {
        options.stacks = StackChoice::Both;
      } else {
        usage_error("the value " + quoted(text) +
                    " of --stack is not a stack: client, node or both");
      }
    } else if (arg == "--io-threads") {
      const std::string text = value();
      // Compared as size_t before narrowing, so the int below holds 1 to 64 and the cast loses
      // nothing.
      const std::size_t threads = count_or_stop(arg, text, 1);
      if (threads > static_cast<std::size_t>(MOST_IO_THREADS)) {
        usage_error("the value " + quoted(text) + " of --io-threads is above " +
                    std::to_string(MOST_IO_THREADS));
      }
      options.io_threads = static_cast<int>(threads);
    } else {
      // A fatal stop, where the single run's reader returns a help request. With asks_for_pool
      // choosing the reader, the unknown option stands after the file option, since one before it
      // ends that scan with false.
      usage_error("unknown option " + quoted(arg) +
                  " (curve-probe --targets FILE --help lists "
                  "the options of a pool run)");
    }
  }
  // Reached with a value when a node option came before the file option; one that came after it
  // was refused in the loop. asks_for_pool has seen a file option by then, so one of the two names
  // is set.
  if (node_option) {
    usage_error(*node_option + " cannot be given with " +
                named_by_file(options.genesis.empty() ? "--targets" : "--genesis"));
  }
  // Judged on the final values, so the order of --stack and --targets does not matter, and
  // "--stack node --targets f --stack client" is accepted.
  if (!options.targets.empty() && options.stacks != StackChoice::Client) {
    usage_error(std::string("--stack ") + (options.stacks == StackChoice::Node ? "node" : "both") +
                " cannot be given with --targets: a targets file holds no node port (probe the "
                "node stacks with --genesis, whose node_ip and node_port name them)");
  }
  return options;
}

void print_pool_help() {
  // The defaults are plain text here, not taken from the code: a change to DEFAULT_PARALLEL or to
  // the initial values in PoolOptions needs the same change in these lines.
  static constexpr std::string_view HELP =
      "Check zmq connections to every node of a pool\n"
      "\n"
      "Parameters:\n"
      "\n"
      "--targets <file>  One node a line: DEST ADDRESS PORT [NAME]; - for standard input\n"
      "--genesis <file>  Or the pool's genesis transactions, one JSON a line: its validators, by "
      "alias; - for standard input\n"
      "Optional parameters:\n"
      "--timeout <timeout in seconds>  Timeout for each response waiting from server (default: 15 "
      "seconds)\n"
      "--tries-count <count>   Count of tries for waiting response from server (default: 3)\n"
      "--parallel <count>   Nodes probed at once (default: 256)\n"
      "--io-threads <count>   libzmq I/O threads for the handshakes (default: by the nodes "
      "probed at once: 1 below 50, 2 below 200, 4 from there on)\n"
      "--max-failed <count>   Failed nodes that still make a nagios WARNING rather than "
      "CRITICAL (default: the failures the pool tolerates, (nodes - 1) / 3)\n"
      "--warning <seconds>, --critical <seconds>   A nagios WARNING or CRITICAL when a node's "
      "reply takes longer\n"
      "--output <text|json|jsonl|nagios>   Output format (default: text)\n"
      "--stack <client|node|both>   With --genesis: probe each validator's client port "
      "(default), its node port (where the other validators reach it), or both\n"
      "--explain   Follow each failed node in the text table with its diagnosis, and each node "
      "port with what its answer proves\n"
      "--fail-fast   End each probe as soon as its outcome is settled (the default)\n"
      "--no-fail-fast   Wait every try out, even for a failure that waiting cannot change\n"
      "--trace   Trace the path to each node that takes no TCP connection, and group the nodes "
      "by the last hop that answered\n"
      "--trace-hops <count>   Hops the trace tries, 1 to 255 (default: 30); traces as --trace "
      "does\n";
  print_line(HELP);
}

}  // namespace curve_probe
