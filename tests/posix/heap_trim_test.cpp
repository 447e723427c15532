// The heap trimmed once its resident free memory has grown past the threshold, and not before.
#include "posix/heap_trim.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace curve_probe {
namespace {

constexpr std::size_t MIB = std::size_t{1} << 20;

// A sanitizer's allocator is not the heap mallinfo2 reports on.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool OWN_ALLOCATOR = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool OWN_ALLOCATOR = true;
#else
constexpr bool OWN_ALLOCATOR = false;
#endif
#else
constexpr bool OWN_ALLOCATOR = false;
#endif

// Frees `bytes` of the heap in pieces below glibc's mapping threshold; what was allocated after
// them stays, so that they do not merge into the heap's top, which glibc hands back by itself.
class FreedPieces {
 public:
  explicit FreedPieces(std::size_t bytes) {
    for (std::size_t i = 0; i < bytes / PIECE; ++i) {
      pieces_.push_back(std::make_unique<char[]>(PIECE));
      pieces_.back()[0] = 1;  // resident
      fences_.push_back(std::make_unique<char[]>(64));
    }
    pieces_.clear();
  }

 private:
  static constexpr std::size_t PIECE = std::size_t{16} << 10;
  std::vector<std::unique_ptr<char[]>> pieces_;
  std::vector<std::unique_ptr<char[]>> fences_;
};

TEST(HeapTrim, TrimsOnceResidentFreeMemoryGrowsPastTheThreshold) {
  if (OWN_ALLOCATOR) GTEST_SKIP() << "the sanitizer's allocator is not the heap mallinfo2 reports";
  HeapTrim trim(4 * MIB, 1);
  {
    const FreedPieces below(1 * MIB);
    EXPECT_FALSE(trim.trim_if_grown()) << "1 MiB freed is under the threshold";
    const FreedPieces past(8 * MIB);
    EXPECT_GE(heap_free_bytes(), 8 * MIB);
    EXPECT_TRUE(trim.work_ended()) << "8 MiB freed is past it";
    // What that trim gave back is still free, but no longer resident: no reason for another.
    EXPECT_FALSE(trim.work_ended());
    EXPECT_EQ(trim.trims(), 1U);
  }
}

TEST(HeapTrim, LooksAtTheHeapOnlyEveryNthEnd) {
  if (OWN_ALLOCATOR) GTEST_SKIP() << "the sanitizer's allocator is not the heap mallinfo2 reports";
  HeapTrim trim(1 * MIB, 3);
  const FreedPieces freed(8 * MIB);
  EXPECT_FALSE(trim.work_ended());
  EXPECT_FALSE(trim.work_ended());
  EXPECT_TRUE(trim.work_ended());
}

}  // namespace
}  // namespace curve_probe
