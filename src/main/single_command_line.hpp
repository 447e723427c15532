// Reading the command line into ProbeOptions and ReportOptions, and the help text.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "main/arguments.hpp"
#include "main/probe_options.hpp"
#include "main/report_options.hpp"

namespace curve_probe {

// The command line asked for the help text: no argument, "-h", "--help", or an argument that is
// not an option (kept in `unknown_option`, printed before the help).
struct HelpRequested {
  std::optional<std::string> unknown_option;
};

// The command line asked for the version line: "--version", met before any help request.
struct VersionRequested {};

using CommandLine = std::variant<HelpRequested, ProbeOptions, VersionRequested>;

// The exit status of the help text after an unknown option, once "--exit-code" has been read.
inline constexpr int USAGE_EXIT_STATUS = 2;

// Takes the program's name and then the options from `args`, up to the end or up to the first
// help or version request. Option values are always the next argument, whatever it holds (the empty
// text when none follows); the last of repeated options wins. A numeric value that is not an
// integer of its width is a fatal stop naming the option, the value and the reason; so is an
// "--output" value other than "text", "json" and "nagios".
//
// The options both runs take (shared_options.hpp) go into `report` as they are read, "--timeout"
// and "--tries-count" into the options; so when the reading stops half-way, at a fatal stop or an
// unknown option, `report` holds what was read before.
CommandLine read_command_line(ArgumentSequence& args, ReportOptions& report);

// As above, for callers that have no use for the report options.
CommandLine read_command_line(ArgumentSequence& args);

// Writes the help text to standard output.
void print_help();

}  // namespace curve_probe
