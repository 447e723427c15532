// Whether errors of key handling capture call stacks: decided from the environment once per
// process, at the first capture.
#pragma once

#include "errors/call_stack.hpp"

namespace curve_probe {

// The setting dedicated to error call stacks, and the general call-stack setting (which also
// governs the fatal stop's listing).
inline constexpr const char* ERROR_BACKTRACE_SETTING = "CURVE_PROBE_ERROR_BACKTRACE";
inline constexpr const char* GENERAL_BACKTRACE_SETTING = "CURVE_PROBE_BACKTRACE";

// The decision for given values of the two settings (null: absent). The dedicated setting decides
// when present, else the general one; a present setting means on unless it is exactly "0".
bool error_capture_wanted(const char* dedicated, const char* general) noexcept;

// True when errors capture call stacks. The first call reads the environment; every later call
// returns the same answer, whatever the environment says by then.
bool error_capture_on() noexcept;

// The call stack for an error being recorded: empty while capture is off, else listed from the
// frame that `return_address` returns into (see CallStack::capture_from).
CallStack capture_error_stack(const void* return_address);

namespace testing {

// Forgets the decision, so that the next capture reads the environment again.
void reset_error_capture_decision() noexcept;

}  // namespace testing

}  // namespace curve_probe
