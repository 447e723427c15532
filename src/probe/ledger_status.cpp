// The length of a wait.
#include "probe/ledger_status.hpp"

#include <string>

#include "errors/fatal_stop.hpp"

namespace curve_probe {

std::optional<std::int64_t> wait_in_ms(std::int64_t timeout) {
  std::int64_t timeout_ms = 0;
  if (__builtin_mul_overflow(timeout, std::int64_t{1000}, &timeout_ms)) return std::nullopt;
  return timeout_ms;
}

std::int64_t wait_in_ms_or_stop(std::int64_t timeout) {
  const auto timeout_ms = wait_in_ms(timeout);
  if (!timeout_ms) {
    fatal_stop("arithmetic overflow: " + std::to_string(timeout) +
                   " seconds do not fit in a signed 64-bit count of milliseconds",
               StopKind::InvalidOption);
  }
  return *timeout_ms;
}

}  // namespace curve_probe
