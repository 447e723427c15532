// The length of a wait.
#include "probe/ledger_status.hpp"

namespace curve_probe {

std::optional<std::int64_t> wait_in_ms(std::int64_t timeout) {
  std::int64_t timeout_ms = 0;
  if (__builtin_mul_overflow(timeout, std::int64_t{1000}, &timeout_ms)) return std::nullopt;
  return timeout_ms;
}

}  // namespace curve_probe
