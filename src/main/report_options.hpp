// How a run reports: the output format and the diagnosis options next to ProbeOptions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace curve_probe {

enum class OutputFormat { Text, Json, Nagios };

struct ReportOptions {
  bool explain = false;                      // "--explain": events, server key and diagnosis
  OutputFormat output = OutputFormat::Text;  // "--output"
  bool fail_fast = false;                    // "--fail-fast": stop once the outcome is settled
  bool exit_code = false;                    // "--exit-code": text output exits 1 when not possible
  // "--warning" and "--critical": plugin thresholds on the time to the reply, in microseconds.
  std::optional<std::int64_t> warning_us;
  std::optional<std::int64_t> critical_us;
  bool trace = false;           // "--trace": trace the path of a probe that made no TCP connection
  std::int32_t trace_hops = 0;  // "--trace-hops" (0: not given), which asks for a trace as well

  // True when any option asks for the socket monitor. Without one the run is the plain run,
  // line for line and libzmq call for call.
  bool monitored() const noexcept {
    return explain || fail_fast || output != OutputFormat::Text || trace || trace_hops > 0;
  }
};

// The format that "--output" names: "text", "json" or "nagios", exactly; nothing otherwise.
std::optional<OutputFormat> output_format_named(std::string_view name) noexcept;

}  // namespace curve_probe
