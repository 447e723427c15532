// The curve-probe-exporter command line: its options, their values and the help text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace curve_probe::exporter {

struct ExporterOptions {
  std::string listen_host = "127.0.0.1";  // an IPv6 literal without brackets
  std::uint16_t listen_port = 9753;       // 0: any free port (the one taken is printed)
  std::optional<std::string> targets_file;
  std::optional<std::string> genesis_file;     // in place of targets_file: never both
  std::optional<std::string> web_config_file;  // TLS, basic authentication, extra headers
  bool allow_ad_hoc = false;
  std::int64_t timeout = 5;      // seconds per try
  std::int32_t tries_count = 1;  // tries per probe
  std::size_t max_probes = 256;  // probes in flight at once
  std::size_t history = 100;     // recent probes kept for the status page
  // Probe engines, each a thread with a ZeroMQ context (and I/O thread) of its own. One engine's
  // I/O thread is the bound of the /probe rate: with the allocation pool, three make about three
  // times it at the same CPU per probe, and four no more than three (bench/exporter.sh).
  std::size_t engines = 3;
};

// The ranges the numeric options take.
inline constexpr std::int64_t LONGEST_TIMEOUT = 3600;
inline constexpr std::int32_t MOST_TRIES = 100;
inline constexpr std::size_t MOST_PROBES = 1024;
inline constexpr std::size_t LONGEST_HISTORY = 100'000;
inline constexpr std::size_t MOST_ENGINES = 16;

struct ShowHelp {};
struct ShowVersion {};
// A command line that cannot be used: the one-line reason.
struct UsageError {
  std::string message;
};

using ExporterCommand = std::variant<ExporterOptions, ShowHelp, ShowVersion, UsageError>;

// Reads `args` (without the program's name) from left to right. An option's value is the next
// argument or follows "=" in the same one ("--listen=127.0.0.1:9753"); the last of repeated
// options wins. "-h"/"--help" and "--version" end the reading as soon as they are met. The first
// problem met is the result; so is a command line with --targets and --genesis both, or with none
// of --targets, --genesis and --allow-ad-hoc.
ExporterCommand parse_exporter_command_line(std::span<const std::string_view> args);

extern const std::string_view EXPORTER_HELP_TEXT;

}  // namespace curve_probe::exporter
