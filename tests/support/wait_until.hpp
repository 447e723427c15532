// Waiting, within a bound, for a condition that nothing signals (a count kept by another thread or
// process, a figure the kernel reports): the condition is asked again after each short pause; and
// for a future's value, which the future signals.
#pragma once

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <utility>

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

// The value of `future` once it is ready; throws std::runtime_error when `bound` passes first, so
// that a callback never called fails the test rather than hanging it.
template <typename T>
T get_within(std::future<T> future, std::chrono::steady_clock::duration bound) {
  if (future.wait_for(bound) != std::future_status::ready) {
    throw std::runtime_error("no value within the wait");
  }
  return future.get();
}

}  // namespace curve_probe::testing
