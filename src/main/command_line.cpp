// The option table, the output format names and the help text.
#include "main/command_line.hpp"

#include <string_view>

#include "errors/console.hpp"
#include "errors/fatal_stop.hpp"
#include "errors/quoted.hpp"
#include "main/decimal.hpp"

namespace curve_probe {
namespace {

// Passes on a number the caller has already parsed, or ends the run with a message built from the
// option, its quoted text and the parser's reason. `value` serves the message alone, so it must be
// the text that `parsed` came from. "--tries-count 3x" stops with "is not a valid integer: invalid
// digit".
template <typename Int>
Int read_number(std::string_view option, const std::string& value, Result<Int, DecimalError> parsed,
                const char* what = "integer") {
  if (!parsed) {
    fatal_stop("the value " + quoted(value) + " of " + std::string(option) + " is not a valid " +
                   what + ": " + std::string(reason_text(parsed.error())),
               StopKind::InvalidOption);
  }
  return parsed.value();
}

}  // namespace

// Exact, case-sensitive match: "JSON" gives nothing, and the caller words the refusal.
std::optional<OutputFormat> output_format_named(std::string_view name) noexcept {
  if (name == "text") return OutputFormat::Text;
  if (name == "json") return OutputFormat::Json;
  if (name == "nagios") return OutputFormat::Nagios;
  return std::nullopt;
}

// For callers that need the probe's options alone. The report options are still read and checked,
// then dropped, so a bad --output value stops the run here too.
CommandLine read_command_line(ArgumentSequence& args) {
  ReportOptions report;
  return read_command_line(args, report);
}

// Fills `report` while reading, so when a later argument stops the run the caller's object already
// holds the report options met before it.
CommandLine read_command_line(ArgumentSequence& args, ReportOptions& report) {
  (void)args.take();  // the program's name: checked as text like any argument, then dropped
  ProbeOptions options;
  if (args.remaining() == 0) return HelpRequested{};
  while (auto argument = args.take()) {
    const std::string& arg = *argument;
    // Returns without taking the rest, so a malformed option after "--help" goes unnoticed, while
    // one before it has already stopped the run.
    if (arg == "-h" || arg == "--help") return HelpRequested{};
    if (arg == "--version") return VersionRequested{};
    // Takes the next argument whatever it looks like: "--dest --help" sets dest to "--help". When
    // none is left the value is empty, which the number readers refuse as "empty" and --dest keeps
    // as it is.
    auto value = [&args] { return args.take().value_or(std::string{}); };
    if (arg == "--dest") {
      options.dest = value();
    } else if (arg == "--zmq_ip") {
      options.zmq_ip = value();
    } else if (arg == "--zmq_port") {
      options.zmq_port = value();
    } else if (arg == "--timeout") {
      const std::string text = value();
      options.timeout = read_number(arg, text, parse_int64(text));
    } else if (arg == "--tries-count") {
      const std::string text = value();
      options.tries_count = read_number(arg, text, parse_int32(text));
    } else if (arg == "--explain") {
      report.explain = true;
    } else if (arg == "--output") {
      const std::string text = value();
      const auto format = output_format_named(text);
      if (!format) {
        fatal_stop("the value " + quoted(text) +
                       " of --output is not an output format: " + "text, json or nagios",
                   StopKind::InvalidOption);
      }
      report.output = *format;
    } else if (arg == "--fail-fast") {
      report.fail_fast = true;
    } else if (arg == "--exit-code") {
      report.exit_code = true;
    } else if (arg == "--warning") {
      const std::string text = value();
      // Kept in whole microseconds: "0.5" becomes 500000.
      report.warning_us = read_number(arg, text, parse_seconds_us(text), "number of seconds");
    } else if (arg == "--critical") {
      const std::string text = value();
      report.critical_us = read_number(arg, text, parse_seconds_us(text), "number of seconds");
    } else {
      // Carries the unknown argument along, which sets this result apart from the help asked for
      // with -h, where nothing is carried.
      return HelpRequested{arg};
    }
  }
  return options;
}

void print_help() {
  // One write for the whole text: every line of it is complete at once.
  static constexpr std::string_view HELP =
      "Check zmq connection\n"
      "\n"
      "Parameters:\n"
      "\n"
      "--dest <target_nym>\n"
      "--zmq_ip <ip address>\n"
      "--zmq_port <port for zmq connections>\n"
      "Optional parameters:\n"
      "--timeout <timeout in seconds>  Timeout for each response waiting from server (default: 15 "
      "seconds)\n"
      "--tries-count <count>   Count of tries for waiting response from server (default: 3)\n";
  print_line(HELP);  // the line break after it ends the empty last line
}

}  // namespace curve_probe
