// The process-wide capture decision for error call stacks.
#include "errors/error_capture.hpp"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace curve_probe {
namespace {

enum class Decision : std::uint8_t { Undecided, Off, On };

// Constant-initialised: nothing runs before main. Relaxed order is enough, since the decision
// guards no other data; two threads deciding at once read the same environment and agree.
std::atomic<Decision> decision{Decision::Undecided};

}  // namespace

bool error_capture_wanted(const char* dedicated, const char* general) noexcept {
  const char* setting = dedicated != nullptr ? dedicated : general;
  return setting != nullptr && std::string_view(setting) != "0";
}

bool error_capture_on() noexcept {
  Decision now = decision.load(std::memory_order_relaxed);
  if (now == Decision::Undecided) {
    now = error_capture_wanted(std::getenv(ERROR_BACKTRACE_SETTING),
                               std::getenv(GENERAL_BACKTRACE_SETTING))
              ? Decision::On
              : Decision::Off;
    decision.store(now, std::memory_order_relaxed);
  }
  return now == Decision::On;
}

CallStack capture_error_stack(const void* return_address) {
  if (!error_capture_on()) return CallStack{};
  return CallStack::capture_from(return_address);
}

namespace testing {

void reset_error_capture_decision() noexcept {
  decision.store(Decision::Undecided, std::memory_order_relaxed);
}

}  // namespace testing

}  // namespace curve_probe
