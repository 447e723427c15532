// The options that the single run's reader and the pool run's reader share: one table of their
// names, whether each takes a value, how the value is read and where each reader keeps it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace curve_probe {

// Where a reader keeps what the shared options say: pointers to fields of its own records. A null
// pointer takes the option and keeps nothing.
struct SharedFields {
  std::int64_t* timeout = nullptr;
  std::int32_t* tries_count = nullptr;
  bool* explain = nullptr;
  bool* fail_fast = nullptr;
  bool* exit_code = nullptr;
  std::optional<std::int64_t>* warning_us = nullptr;
  std::optional<std::int64_t>* critical_us = nullptr;
  bool* trace = nullptr;
  std::int32_t* trace_hops = nullptr;
};

// The hop limits a trace tries when "--trace-hops" is not given, and the most it takes.
inline constexpr std::int32_t DEFAULT_TRACE_HOPS = 30;
inline constexpr std::int32_t MOST_TRACE_HOPS = 255;

// The hop limits to trace with: nothing without "--trace" or "--trace-hops" (0 as read: not
// given), which asks for a trace by itself.
inline std::int32_t hops_to_trace(bool trace, std::int32_t trace_hops) noexcept {
  if (trace_hops > 0) return trace_hops;
  return trace ? DEFAULT_TRACE_HOPS : 0;
}

// How an option is read follows from the field it fills: a flag (bool) takes no value and is set;
// a signed 64-bit or 32-bit field takes a decimal integer of its width; an optional 64-bit field
// takes a number of seconds to the microsecond. OutputName is "--output", whose value each reader
// names from its own list of formats.
struct OutputName {};
using SharedField = std::variant<bool * SharedFields::*, std::int64_t * SharedFields::*,
                                 std::int32_t * SharedFields::*,
                                 std::optional<std::int64_t> * SharedFields::*, OutputName>;

struct SharedOption {
  std::string_view name;
  SharedField field;

  bool takes_value() const noexcept {
    return !std::holds_alternative<bool * SharedFields::*>(field);
  }
};

// Every shared option, in the order of the help texts.
std::span<const SharedOption> shared_options() noexcept;

// The shared option named exactly `name`, or null.
const SharedOption* find_shared_option(std::string_view name) noexcept;

// The options that take a value and that only one of the two readers reads: the single run's node
// options and the pool run's own.
inline constexpr std::string_view NODE_OPTIONS[] = {"--dest", "--zmq_ip", "--zmq_port"};
inline constexpr std::string_view POOL_ONLY_OPTIONS[] = {
    "--targets", "--genesis", "--parallel", "--max-failed", "--io-threads", "--stack"};
// The pool run's own flags, which take no value.
inline constexpr std::string_view POOL_ONLY_FLAGS[] = {"--no-fail-fast"};

// Sets the flag, or reads `value` into the reader's field, as `option`'s field says; nothing for
// "--output". A value that cannot be read is a fatal stop of kind InvalidOption: "the value "V"
// of --NAME is not a valid integer: REASON" ("a valid number of seconds" for a threshold); so is
// a "--trace-hops" outside 1 to MOST_TRACE_HOPS.
void read_shared_option(const SharedOption& option, const std::string& value,
                        const SharedFields& fields);

// `value` read as a signed 64-bit decimal integer, with the fatal stop of a shared option's bad
// integer: for a reader's own numeric options.
std::int64_t int64_or_stop(std::string_view option, const std::string& value);

}  // namespace curve_probe
