// Reading the curve-probe-exporter options.
#include "exporter/exporter_options.hpp"

#include <charconv>
#include <utility>

#include "errors/quoted.hpp"
#include "exporter/host_port.hpp"

namespace curve_probe::exporter {
namespace {

// A decimal number of ASCII digits only, from `lowest` to `highest`.
template <typename T>
std::optional<T> number_in(std::string_view text, T lowest, T highest) {
  T value{};
  const char* end = text.data() + text.size();
  // The empty check comes first because front() needs a character. The digit check turns away a
  // sign, which from_chars would accept as a leading minus for the signed types.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Each test catches a different input: ec a number too large for T (70000 as a uint16_t), ptr
  // trailing text ("12s" stops at the s), and the comparisons a number that fits T but lies
  // outside the range.
  if (ec != std::errc{} || ptr != end || value < lowest || value > highest) return std::nullopt;
  return value;
}

// `wanted` completes the phrase "is not ...", so callers pass a noun phrase such as HOST:PORT or
// the result of range_text.
std::string bad_value(std::string_view option, std::string_view value, std::string_view wanted) {
  return "the value " + quoted(value) + " of " + std::string(option) + " is not " +
         std::string(wanted);
}

template <typename T>
std::string range_text(T lowest, T highest) {
  return "a whole number from " + std::to_string(lowest) + " to " + std::to_string(highest);
}

}  // namespace

// The text has to end in a newline: exporter_entry cuts the last character off before printing it
// as a line. The defaults are written out by hand, so a changed default has to be changed here as
// well.
const std::string_view EXPORTER_HELP_TEXT =
    "Usage: curve-probe-exporter [options]\n"
    "\n"
    "Serves CURVE probes of validator nodes over HTTP for Prometheus:\n"
    "GET /probe?target=NAME probes a target of --targets or --genesis (a validator by its\n"
    "alias), GET /probe?target=HOST:PORT&dest=KEY an ad-hoc one (with --allow-ad-hoc); the\n"
    "answer is in the Prometheus text format.\n"
    "GET /sd lists the targets for Prometheus's HTTP service discovery, GET /metrics gives\n"
    "the exporter's own metrics, GET / a status page.\n"
    "\n"
    "Options:\n"
    "  --listen HOST:PORT   address to serve on (default 127.0.0.1:9753; [::1]:PORT for IPv6)\n"
    "  --targets FILE       the targets: one a line, DEST ADDRESS PORT [NAME]; SIGHUP re-reads it\n"
    "  --genesis FILE       the targets: the validators of the pool's genesis transactions file,\n"
    "                       in place of --targets; SIGHUP re-reads it\n"
    "  --allow-ad-hoc       also probe targets named in the request (target=HOST:PORT&dest=KEY)\n"
    "  --web.config.file FILE\n"
    "                       TLS, basic authentication and extra headers, in the YAML format of\n"
    "                       Prometheus exporters' web configuration; SIGHUP re-reads it\n"
    "  --timeout SECONDS    wait for the reply in each try (default 5)\n"
    "  --tries-count N      tries per probe (default 1)\n"
    "  --max-probes N       probes in flight at once; beyond them a request gets 503 (default "
    "256)\n"
    "  --history N          recent probes listed on the status page (default 100)\n"
    "  --engines N          probe engines, each a thread with its own ZeroMQ context (default 3)\n"
    "  --version            the version line\n"
    "  -h, --help           this text\n"
    "\n"
    "At least one of --targets, --genesis and --allow-ad-hoc is needed. Exit status: 0 after a\n"
    "clean stop (SIGTERM, SIGINT), 1 when it cannot start, 2 for a command line it cannot use.\n";

// Reads the arguments from left to right and returns at the first help, version or error, leaving
// the rest unread: "--help --timeout 0" gives the help, "--timeout 0 --help" the usage error. A
// repeated option keeps its last value. Rules that involve several options wait until the loop has
// ended.
ExporterCommand parse_exporter_command_line(std::span<const std::string_view> args) {
  ExporterOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view name = args[i];
    std::optional<std::string_view> inline_value;
    // Splits at the first equals sign only, so "--targets=a=b" names the file a=b. Arguments
    // without the two dashes stay whole.
    if (const std::size_t eq = name.find('='); name.starts_with("--") && eq != name.npos) {
      inline_value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // An option that reads `value` below must be listed here too; otherwise its value stays empty
    // and the "--name=value" form is refused.
    const bool takes_value = name == "--listen" || name == "--targets" || name == "--genesis" ||
                             name == "--timeout" || name == "--tries-count" ||
                             name == "--max-probes" || name == "--history" || name == "--engines" ||
                             name == "--web.config.file";
    std::string_view value;
    if (takes_value) {
      if (inline_value) {
        value = *inline_value;
      } else if (i + 1 < args.size()) {
        // The next argument is taken whatever it looks like, even with leading dashes, and
        // advancing `i` keeps the loop from reading it again as an option.
        value = args[++i];
      } else {
        return UsageError{std::string(name) + " needs a value"};
      }
    } else if (inline_value) {
      // Reached by a flag given a value, such as "--allow-ad-hoc=yes".
      return UsageError{std::string(name) + " takes no value"};
    }

    if (name == "-h" || name == "--help") return ShowHelp{};
    if (name == "--version") return ShowVersion{};
    if (name == "--allow-ad-hoc") {
      options.allow_ad_hoc = true;
    } else if (name == "--listen") {
      auto address = split_host_port(value);
      if (!address) return UsageError{bad_value(name, value, "HOST:PORT")};
      options.listen_host = std::move(address->host);
      // Port 0 is let through; serve() prints the port that listen() returned, not this one.
      options.listen_port = *number_in<std::uint16_t>(address->port, 0, 65535);
    } else if (name == "--targets") {
      // An empty value gets this far as "--targets=" or as an empty argument, since both count as
      // a value given.
      if (value.empty()) return UsageError{"--targets needs a file name"};
      options.targets_file = std::string(value);
    } else if (name == "--genesis") {
      if (value.empty()) return UsageError{"--genesis needs a file name"};
      options.genesis_file = std::string(value);
    } else if (name == "--web.config.file") {
      if (value.empty()) return UsageError{"--web.config.file needs a file name"};
      options.web_config_file = std::string(value);
    } else if (name == "--timeout") {
      auto number = number_in<std::int64_t>(value, 1, LONGEST_TIMEOUT);
      if (!number)
        return UsageError{bad_value(name, value, range_text(std::int64_t{1}, LONGEST_TIMEOUT))};
      options.timeout = *number;
    } else if (name == "--tries-count") {
      auto number = number_in<std::int32_t>(value, 1, MOST_TRIES);
      if (!number) return UsageError{bad_value(name, value, range_text(1, MOST_TRIES))};
      options.tries_count = *number;
    } else if (name == "--max-probes") {
      auto number = number_in<std::size_t>(value, 1, MOST_PROBES);
      if (!number) {
        // The braces give both bounds the type std::size_t, as range_text deduces a single T from
        // its two arguments.
        return UsageError{bad_value(name, value, range_text(std::size_t{1}, MOST_PROBES))};
      }
      options.max_probes = *number;
    } else if (name == "--history") {
      // Unlike the other counts, this one may be 0.
      auto number = number_in<std::size_t>(value, 0, LONGEST_HISTORY);
      if (!number) {
        return UsageError{bad_value(name, value, range_text(std::size_t{0}, LONGEST_HISTORY))};
      }
      options.history = *number;
    } else if (name == "--engines") {
      auto number = number_in<std::size_t>(value, 1, MOST_ENGINES);
      if (!number) {
        return UsageError{bad_value(name, value, range_text(std::size_t{1}, MOST_ENGINES))};
      }
      options.engines = *number;
    } else {
      // Stray words without dashes end here too, as no option takes positional arguments. `i` has
      // not moved for an unknown name, so args[i] is still the argument at fault.
      return UsageError{"unknown option " + quoted(args[i])};
    }
  }
  // Checked after the loop so that the order of the two options does not matter.
  if (options.targets_file && options.genesis_file) {
    return UsageError{"--targets and --genesis both name the targets: give one of them"};
  }
  // Ad-hoc probing alone is enough: serve() then starts with no target source, and targets come
  // from the requests.
  if (!options.targets_file && !options.genesis_file && !options.allow_ad_hoc) {
    return UsageError{
        "nothing to probe: give --targets FILE or --genesis FILE, --allow-ad-hoc, or both"};
  }
  return options;
}

}  // namespace curve_probe::exporter
