#include "posix/heap_trim.hpp"

#include <malloc.h>

#include <algorithm>

namespace curve_probe {

std::size_t heap_free_bytes() noexcept {
  const struct mallinfo2 info = ::mallinfo2();
  // keepcost is the main arena's top, part of fordblks.
  return info.fordblks - std::min(info.keepcost, info.fordblks);
}

HeapTrim::HeapTrim(std::size_t threshold, std::size_t every) noexcept
    : threshold_(threshold),
      every_(std::max<std::size_t>(every, 1)),
      lowest_free_(heap_free_bytes()) {}

bool HeapTrim::work_ended(std::size_t count) noexcept {
  // Another thread looking at the heap already: these ends go uncounted, which only delays the
  // next look a little.
  const std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  count_ += count;
  if (count_ < every_) return false;
  count_ = 0;
  return trim_if_grown_locked();
}

bool HeapTrim::trim_if_grown() noexcept {
  const std::lock_guard lock(mutex_);
  return trim_if_grown_locked();
}

bool HeapTrim::trim_if_grown_locked() noexcept {
  const std::size_t free_now = heap_free_bytes();
  lowest_free_ = std::min(lowest_free_, free_now);
  if (free_now - lowest_free_ < threshold_) return false;
  (void)::malloc_trim(0);
  // What is free now was just given back, as far as whole pages go.
  lowest_free_ = heap_free_bytes();
  ++trims_;
  return true;
}

std::size_t HeapTrim::trims() const noexcept {
  const std::lock_guard lock(mutex_);
  return trims_;
}

}  // namespace curve_probe
