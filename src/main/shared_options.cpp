// The shared option table and the reading of its values.
#include "main/shared_options.hpp"

#include <array>

#include "errors/fatal_stop.hpp"
#include "errors/quoted.hpp"
#include "errors/result.hpp"
#include "main/decimal.hpp"

namespace curve_probe {
namespace {

constexpr std::array<SharedOption, 10> SHARED_OPTIONS = {{
    {"--timeout", &SharedFields::timeout},
    {"--tries-count", &SharedFields::tries_count},
    {"--explain", &SharedFields::explain},
    {"--fail-fast", &SharedFields::fail_fast},
    {"--exit-code", &SharedFields::exit_code},
    {"--warning", &SharedFields::warning_us},
    {"--critical", &SharedFields::critical_us},
    {"--output", OutputName{}},
    {"--trace", &SharedFields::trace},
    {"--trace-hops", &SharedFields::trace_hops},
}};

template <typename Value>
Value value_or_stop(std::string_view option, const std::string& value,
                    Result<Value, DecimalError> parsed, std::string_view what) {
  if (!parsed) {
    fatal_stop("the value " + quoted(value) + " of " + std::string(option) + " is not a valid " +
                   std::string(what) + ": " + std::string(reason_text(parsed.error())),
               StopKind::InvalidOption);
  }
  return parsed.value();
}

template <typename Field>
void store(Field* field, Field value) {
  // The value has been parsed by now, so a malformed one stops the run even for a reader that
  // keeps nothing.
  if (field != nullptr) *field = std::move(value);
}

}  // namespace

std::span<const SharedOption> shared_options() noexcept { return SHARED_OPTIONS; }

const SharedOption* find_shared_option(std::string_view name) noexcept {
  for (const SharedOption& option : SHARED_OPTIONS) {
    // Points into the static table, so the result stays valid for the whole program.
    if (option.name == name) return &option;
  }
  return nullptr;
}

std::int64_t int64_or_stop(std::string_view option, const std::string& value) {
  return value_or_stop(option, value, parse_int64(value), "integer");
}

void read_shared_option(const SharedOption& option, const std::string& value,
                        const SharedFields& fields) {
  struct Reader {
    const SharedOption& option;
    const std::string& value;
    const SharedFields& fields;

    void operator()(bool* SharedFields::*flag) const { store(fields.*flag, true); }
    void operator()(std::int64_t* SharedFields::*number) const {
      store(fields.*number, value_or_stop(option.name, value, parse_int64(value), "integer"));
    }
    void operator()(std::int32_t* SharedFields::*number) const {
      const std::int32_t read = value_or_stop(option.name, value, parse_int32(value), "integer");
      if (number == &SharedFields::trace_hops && (read < 1 || read > MOST_TRACE_HOPS)) {
        fatal_stop("the value " + quoted(value) +
                       " of --trace-hops is not a number of hops from 1 to " +
                       std::to_string(MOST_TRACE_HOPS),
                   StopKind::InvalidOption);
      }
      store(fields.*number, read);
    }
    void operator()(std::optional<std::int64_t>* SharedFields::*seconds) const {
      store(fields.*seconds,
            std::optional<std::int64_t>(
                value_or_stop(option.name, value, parse_seconds_us(value), "number of seconds")));
    }
    void operator()(OutputName /*unused*/) const {}
  };
  std::visit(Reader{option, value, fields}, option.field);
}

}  // namespace curve_probe
