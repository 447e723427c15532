// Handing the heap's free pages back to the system once enough of them have piled up, rather
// than on a schedule: a trim costs madvise calls, TLB shoot-downs on every core that runs one of
// the process's threads and the page faults of touching the pages again.
#pragma once

#include <cstddef>
#include <mutex>

namespace curve_probe {

// Free bytes the heap holds besides its top (which glibc hands back by itself), as mallinfo2
// counts them. Pages a trim gave back still count as free there until they are used again.
std::size_t heap_free_bytes() noexcept;

// Counts the ends of units of work (probes) and, once `every` of them have ended, looks at the
// heap's free bytes; trims when they have grown by `threshold` over the lowest count seen since the
// last trim. That lowest count bounds what the last trim gave back and is still free (given back,
// those pages are not resident), so the growth over it is free memory that is resident: at most
// about `threshold` of it is kept between trims. ended() may be called from any thread.
class HeapTrim {
 public:
  HeapTrim(std::size_t threshold, std::size_t every) noexcept;

  // `count` units of work ended; true when this call trimmed.
  bool ended(std::size_t count = 1) noexcept;
  // Looks at the heap now and trims if the growth calls for it; true when it trimmed.
  bool check() noexcept;

  std::size_t trims() const noexcept;

 private:
  bool check_locked() noexcept;

  const std::size_t threshold_;
  const std::size_t every_;
  mutable std::mutex mutex_;  // guards the three below
  std::size_t count_ = 0;
  std::size_t lowest_free_;  // since the last trim, or since the start
  std::size_t trims_ = 0;
};

}  // namespace curve_probe
