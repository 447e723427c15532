// The single run's options, the output format names and the help text.
#include "main/single_command_line.hpp"

#include <string_view>

#include "errors/console.hpp"
#include "errors/fatal_stop.hpp"
#include "errors/quoted.hpp"
#include "main/shared_options.hpp"

namespace curve_probe {

std::optional<OutputFormat> output_format_named(std::string_view name) noexcept {
  if (name == "text") return OutputFormat::Text;
  if (name == "json") return OutputFormat::Json;
  if (name == "nagios") return OutputFormat::Nagios;
  return std::nullopt;
}

CommandLine read_command_line(ArgumentSequence& args) {
  ReportOptions report;
  return read_command_line(args, report);
}

CommandLine read_command_line(ArgumentSequence& args, ReportOptions& report) {
  (void)args.take();  // the program's name: checked as text like any argument, then dropped
  ProbeOptions options;
  const SharedFields fields{&options.timeout,    &options.tries_count, &report.explain,
                            &report.fail_fast,   &report.exit_code,    &report.warning_us,
                            &report.critical_us, &report.trace,        &report.trace_hops};
  if (args.remaining() == 0) return HelpRequested{};
  while (auto argument = args.take()) {
    const std::string& arg = *argument;
    if (arg == "-h" || arg == "--help") return HelpRequested{};
    if (arg == "--version") return VersionRequested{};
    auto value = [&args] { return args.take().value_or(std::string{}); };
    if (arg == "--dest") {
      options.dest = value();
    } else if (arg == "--zmq_ip") {
      options.zmq_ip = value();
    } else if (arg == "--zmq_port") {
      options.zmq_port = value();
    } else if (const SharedOption* shared = find_shared_option(arg)) {
      const std::string text = shared->takes_value() ? value() : std::string{};
      if (std::holds_alternative<OutputName>(shared->field)) {
        const auto format = output_format_named(text);
        if (!format) {
          fatal_stop("the value " + quoted(text) +
                         " of --output is not an output format: text, json or nagios",
                     StopKind::InvalidOption);
        }
        report.output = *format;
      } else {
        read_shared_option(*shared, text, fields);
      }
    } else {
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
