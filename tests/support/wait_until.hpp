// Waiting, within a bound, for a condition that nothing signals (a count kept by another thread or
// process, a figure the kernel reports): the condition is asked again after each short pause.
#pragma once

#include <chrono>
#include <thread>

namespace curve_probe::testing {

// True once `condition()` holds; false when `bound` has passed first.
template <typename Condition>
bool wait_until(Condition&& condition, std::chrono::steady_clock::duration bound,
                std::chrono::steady_clock::duration pause = std::chrono::milliseconds(1)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
  }
  return true;
}

}  // namespace curve_probe::testing
