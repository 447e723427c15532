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

// Resident free memory past which a trim pays, and ends of probes between looks at the heap
// (mallinfo2 walks its free lists under their locks). Measured with a pool run of 10,000 targets
// (256 at once over 8 local nodes, 15 shared cores, three rounds side by side; peak RSS, minor
// page faults): trimming every 256 probes 31 to 39 MiB, 27,000 to 32,000 faults, 39 trims of 1.5
// to 2.5 ms each; past 2 MiB 34 to 36 MiB, 23,000 to 30,000, 33 to 35 trims; past 3 MiB 35 to 38
// MiB, 20,000 to 27,000; past 4 MiB 35 to 42 MiB, 16,000 to 25,000, 14 to 20 trims; never 44 MiB,
// 14,000. The CPU time of the whole run moved less than the machine's noise (4.6 to 5.1 s).
constexpr std::size_t HEAP_TRIM_FREE_BYTES = std::size_t{3} << 20;
constexpr std::size_t HEAP_TRIM_LOOK_EVERY = 64;

// Counts the ends of units of work (probes) and, once `every` of them have ended, looks at the
// heap's free bytes; trims when they have grown by `threshold` over the lowest count seen since the
// last trim. That lowest count bounds what the last trim gave back and is still free (given back,
// those pages are not resident), so the growth over it is free memory that is resident: at most
// about `threshold` of it is kept between trims. work_ended() may be called from any thread.
class HeapTrim {
 public:
  HeapTrim(std::size_t threshold, std::size_t every) noexcept;

  // `count` units of work ended; true when this call trimmed.
  bool work_ended(std::size_t count = 1) noexcept;
  // Looks at the heap now and trims if the growth calls for it; true when it trimmed.
  bool trim_if_grown() noexcept;

  std::size_t trims() const noexcept;

 private:
  bool trim_if_grown_locked() noexcept;

  const std::size_t threshold_;
  const std::size_t every_;
  mutable std::mutex mutex_;  // guards the three below
  std::size_t count_ = 0;
  std::size_t lowest_free_;  // since the last trim, or since the start
  std::size_t trims_ = 0;
};

}  // namespace curve_probe
