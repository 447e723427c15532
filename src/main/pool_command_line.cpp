// The pool run's option table and help text.
#include "main/pool_command_line.hpp"

#include <array>
#include <string_view>

#include "errors/console.hpp"
#include "errors/fatal_stop.hpp"
#include "errors/quoted.hpp"
#include "main/decimal.hpp"
#include "probe/ledger_status.hpp"

namespace curve_probe {
namespace {

// The options that take a value, in both runs, and the flags: what the single run's reader
// skips over, so that asks_for_pool stops exactly where it would.
constexpr std::array<std::string_view, 12> VALUED = {
    "--dest",    "--zmq_ip",   "--zmq_port", "--timeout",  "--tries-count", "--output",
    "--warning", "--critical", "--targets",  "--parallel", "--max-failed",  "--io-threads"};
constexpr std::array<std::string_view, 3> FLAGS = {"--explain", "--fail-fast", "--exit-code"};

bool is_one_of(std::string_view arg, std::span<const std::string_view> names) {
  for (const std::string_view name : names) {
    if (arg == name) return true;
  }
  return false;
}

[[noreturn]] void usage_error(std::string message) {
  fatal_stop(std::move(message), StopKind::InvalidOption);
}

template <typename Int>
Int number_or_stop(std::string_view option, const std::string& value,
                   Result<Int, DecimalError> parsed, const char* what = "integer") {
  if (!parsed) {
    usage_error("the value " + quoted(value) + " of " + std::string(option) + " is not a valid " +
                what + ": " + std::string(reason_text(parsed.error())));
  }
  return parsed.value();
}

std::size_t count_or_stop(std::string_view option, const std::string& value, std::int64_t least) {
  const std::int64_t count = number_or_stop(option, value, parse_int64(value));
  if (count < least) {
    usage_error("the value " + quoted(value) + " of " + std::string(option) + " is below " +
                std::to_string(least));
  }
  return static_cast<std::size_t>(count);
}

std::optional<PoolFormat> pool_format_named(std::string_view name) {
  if (name == "text") return PoolFormat::Text;
  if (name == "json") return PoolFormat::Json;
  if (name == "jsonl") return PoolFormat::Jsonl;
  if (name == "nagios") return PoolFormat::Nagios;
  return std::nullopt;
}

}  // namespace

bool asks_for_pool(std::span<const char* const> argv) noexcept {
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string_view arg = argv[i] == nullptr ? std::string_view() : argv[i];
    if (arg == "--targets") return true;
    if (is_one_of(arg, VALUED)) {
      ++i;
    } else if (!is_one_of(arg, FLAGS)) {
      return false;  // help, or an option the single run does not know: it stops here
    }
  }
  return false;
}

PoolCommandLine read_pool_command_line(ArgumentSequence& args, PoolFormat& format) {
  (void)args.take();  // the program's name
  PoolOptions options;
  while (auto argument = args.take()) {
    const std::string& arg = *argument;
    if (arg == "-h" || arg == "--help") return PoolHelpRequested{};
    if (arg == "--version") return PoolVersionRequested{};
    auto value = [&args, &arg] {
      auto taken = args.take();
      if (!taken) usage_error(arg + " needs a value");
      return std::move(*taken);
    };
    if (arg == "--targets") {
      options.targets = value();
      if (options.targets.empty()) usage_error("the value of --targets is empty: name a file");
    } else if (arg == "--dest" || arg == "--zmq_ip" || arg == "--zmq_port") {
      usage_error(arg +
                  " cannot be given with --targets: the targets file names the nodes, one a line "
                  "(DEST ADDRESS PORT [NAME])");
    } else if (arg == "--parallel") {
      options.parallel = count_or_stop(arg, value(), 1);
    } else if (arg == "--max-failed") {
      options.max_failed = count_or_stop(arg, value(), 0);
    } else if (arg == "--io-threads") {
      const std::string text = value();
      const std::size_t threads = count_or_stop(arg, text, 1);
      if (threads > static_cast<std::size_t>(MOST_IO_THREADS)) {
        usage_error("the value " + quoted(text) + " of --io-threads is above " +
                    std::to_string(MOST_IO_THREADS));
      }
      options.io_threads = static_cast<int>(threads);
    } else if (arg == "--timeout") {
      const std::string text = value();
      options.timeout = number_or_stop(arg, text, parse_int64(text));
      if (!wait_in_ms(options.timeout)) {
        usage_error("the value " + quoted(text) +
                    " of --timeout is too large: the wait cannot be counted in milliseconds");
      }
    } else if (arg == "--tries-count") {
      const std::string text = value();
      options.tries_count = number_or_stop(arg, text, parse_int32(text));
    } else if (arg == "--output") {
      const std::string text = value();
      const auto named = pool_format_named(text);
      if (!named) {
        usage_error("the value " + quoted(text) +
                    " of --output is not an output format: text, json, jsonl or nagios");
      }
      format = *named;
      options.output = *named;
    } else if (arg == "--explain") {
      options.explain = true;
    } else if (arg == "--fail-fast") {
      options.fail_fast = true;
    } else if (arg == "--exit-code") {
      // Accepted for scripts that pass it to every run: a pool run's text exits 1 anyway.
    } else if (arg == "--warning" || arg == "--critical") {
      const std::string text = value();
      const std::int64_t us =
          number_or_stop(arg, text, parse_seconds_us(text), "number of seconds");
      (arg == "--warning" ? options.warning_us : options.critical_us) = us;
    } else {
      usage_error("unknown option " + quoted(arg) +
                  " (curve-probe --targets FILE --help lists "
                  "the options of a pool run)");
    }
  }
  return options;
}

void print_pool_help() {
  static constexpr std::string_view HELP =
      "Check zmq connections to every node of a pool\n"
      "\n"
      "Parameters:\n"
      "\n"
      "--targets <file>  One node a line: DEST ADDRESS PORT [NAME]; - for standard input\n"
      "Optional parameters:\n"
      "--timeout <timeout in seconds>  Timeout for each response waiting from server (default: 15 "
      "seconds)\n"
      "--tries-count <count>   Count of tries for waiting response from server (default: 3)\n"
      "--parallel <count>   Nodes probed at once (default: 256)\n"
      "--io-threads <count>   libzmq I/O threads for the handshakes (default: 1)\n"
      "--max-failed <count>   Failed nodes that still make a nagios WARNING rather than "
      "CRITICAL (default: the failures the pool tolerates, (nodes - 1) / 3)\n"
      "--warning <seconds>, --critical <seconds>   A nagios WARNING or CRITICAL when a node's "
      "reply takes longer\n"
      "--output <text|json|jsonl|nagios>   Output format (default: text)\n"
      "--explain   Follow each failed node in the text table with its diagnosis\n"
      "--fail-fast   End each probe as soon as its outcome is settled\n";
  print_line(HELP);
}

}  // namespace curve_probe
