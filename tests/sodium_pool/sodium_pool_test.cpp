// The pool behind sodium_malloc, sodium_allocarray and sodium_free, linked into this test program
// as into curve-probe: small sizes from wiped, reused slots; everything else to libsodium.
#include "sodium_pool/sodium_pool.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define POOL_TEST_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define POOL_TEST_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define POOL_TEST_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define POOL_TEST_TSAN 1
#endif
#ifdef POOL_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace curve_probe::sodium_pool {
namespace {

// The bytes of a released slot, read the way the pool itself may (a sanitized build keeps free
// slots out of reach of everyone else).
std::vector<unsigned char> released_bytes(const void* slot, std::size_t size) {
#ifdef POOL_TEST_ASAN
  ASAN_UNPOISON_MEMORY_REGION(slot, size);
#endif
  const auto* bytes = static_cast<const unsigned char*>(slot);
  std::vector<unsigned char> copy(bytes, bytes + size);
#ifdef POOL_TEST_ASAN
  ASAN_POISON_MEMORY_REGION(slot, size);
#endif
  return copy;
}

bool all_zero(std::span<const unsigned char> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == 0; });
}

// True while the page holding `pointer` is mapped.
bool mapped(const void* pointer) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(pointer) / page * page;
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the page's own address, for msync
  return msync(reinterpret_cast<void*>(start), page, MS_ASYNC) == 0;
}

// libsodium's guarded allocation ends where its page does, a guard page after it.
bool ends_at_a_page(const void* pointer, std::size_t size) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  return (reinterpret_cast<std::uintptr_t>(pointer) + size) % page == 0;
}

TEST(SodiumPool, ReleasedSlotIsWipedAndReusedFirst) {
  // Each of libzmq's six CURVE buffers (79 to 239 bytes) and the edges of the slot sizes.
  constexpr std::size_t SIZES[] = {0, 1, 16, 17, 79, 128, 129, 239, 256, 511, 512};
  ASSERT_EQ(sodium_init() >= 0, true);
  for (const std::size_t size : SIZES) {
    SCOPED_TRACE(size);
    const PoolStats before = stats();
    auto* first = static_cast<unsigned char*>(sodium_malloc(size));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(owns(first));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % 16, 0U);
    std::memset(first, 0xA5, size);
    const std::size_t slot = *std::find_if(SLOT_SIZES.begin(), SLOT_SIZES.end(),
                                           [&](std::size_t s) { return s >= size; });
    sodium_free(first);
    EXPECT_TRUE(all_zero(released_bytes(first, slot)));

    auto* second = static_cast<unsigned char*>(sodium_allocarray(1, size));
    EXPECT_EQ(second, first);
    EXPECT_TRUE(all_zero({second, size}));
    sodium_free(second);
    const PoolStats after = stats();
    EXPECT_EQ(after.slots_handed_out - before.slots_handed_out, 2U);
    EXPECT_EQ(after.slots_released - before.slots_released, 2U);
    EXPECT_EQ(after.passed_on, before.passed_on);
  }
}

TEST(SodiumPool, LargerSizesAreLibsodiumsAndFreedByIt) {
  struct Case {
    std::size_t count;
    std::size_t size;
  };
  constexpr Case CASES[] = {{1, LARGEST_SLOT + 1}, {1, 4096}, {3, 200}, {1, 100'000}};
  ASSERT_EQ(sodium_init() >= 0, true);
  for (const Case& c : CASES) {
    SCOPED_TRACE(testing::Message() << c.count << " x " << c.size);
    const PoolStats before = stats();
    void* block = c.count == 1 ? sodium_malloc(c.size) : sodium_allocarray(c.count, c.size);
    ASSERT_NE(block, nullptr);
    EXPECT_FALSE(owns(block));
    EXPECT_TRUE(ends_at_a_page(block, c.count * c.size));
    std::memset(block, 1, c.count * c.size);
    sodium_free(block);
    EXPECT_FALSE(mapped(block)) << "libsodium's mapping outlived sodium_free";
    const PoolStats after = stats();
    EXPECT_EQ(after.passed_on - before.passed_on, 1U);
    EXPECT_EQ(after.foreign_released - before.foreign_released, 1U);
    EXPECT_EQ(after.slots_handed_out, before.slots_handed_out);
  }
}

TEST(SodiumPool, PointerFromLibsodiumItselfGoesBackToIt) {
  ASSERT_EQ(sodium_init() >= 0, true);
  using Malloc = void* (*)(std::size_t);
  const auto libsodium_malloc = reinterpret_cast<Malloc>(dlsym(RTLD_NEXT, "sodium_malloc"));
  ASSERT_NE(libsodium_malloc, nullptr);
  ASSERT_NE(reinterpret_cast<void*>(libsodium_malloc), reinterpret_cast<void*>(&sodium_malloc));
  const PoolStats before = stats();
  void* small = libsodium_malloc(64);
  ASSERT_NE(small, nullptr);
  EXPECT_FALSE(owns(small));
  sodium_free(small);
  EXPECT_FALSE(mapped(small));
  const PoolStats after = stats();
  EXPECT_EQ(after.foreign_released - before.foreign_released, 1U);
  EXPECT_EQ(after.slots_released, before.slots_released);
  sodium_free(nullptr);
  EXPECT_EQ(stats().foreign_released, after.foreign_released);
}

TEST(SodiumPool, AllocarrayRefusesACountTimesSizeThatOverflows) {
  struct Case {
    std::size_t count;
    std::size_t size;
  };
  constexpr Case CASES[] = {
      {SIZE_MAX, 2}, {2, SIZE_MAX / 2 + 1}, {SIZE_MAX / 16 + 1, 16}, {SIZE_MAX, SIZE_MAX}};
  for (const Case& c : CASES) {
    SCOPED_TRACE(testing::Message() << c.count << " x " << c.size);
    errno = 0;
    EXPECT_EQ(sodium_allocarray(c.count, c.size), nullptr);
    EXPECT_EQ(errno, ENOMEM);
  }
}

// Where mlock is refused (an unprivileged process past RLIMIT_MEMLOCK), the pool's allocations
// still succeed, from chunks left unlocked.
TEST(SodiumPoolDeathTest, RefusedLockStillAllocates) {
#if defined(POOL_TEST_ASAN) || defined(POOL_TEST_TSAN)
  GTEST_SKIP() << "the sanitizer's runtime makes mlock a no-op that never fails";
#endif
  ASSERT_EQ(sodium_init() >= 0, true);
  const auto without_lock = [] {
    // As an unprivileged process: without CAP_IPC_LOCK, the limit applies.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, 2> caps{};
    if (syscall(SYS_capget, &header, caps.data()) != 0) std::_Exit(2);
    caps[0].effective &= ~(1U << CAP_IPC_LOCK);
    if (syscall(SYS_capset, &header, caps.data()) != 0) std::_Exit(3);
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_MEMLOCK, &none) != 0) std::_Exit(4);
    const PoolStats before = stats();
    // Enough 16-byte slots to need a new chunk, whatever this process carved before.
    for (std::size_t i = 0; i <= CHUNK_BYTES / SLOT_SIZES.front(); ++i) {
      auto* slot = static_cast<unsigned char*>(sodium_malloc(SLOT_SIZES.front()));
      if (slot == nullptr || !owns(slot)) std::_Exit(5);
      slot[0] = 1;
    }
    const PoolStats after = stats();
    std::_Exit(after.unlocked_chunks > before.unlocked_chunks ? 0 : 6);
  };
  EXPECT_EXIT(without_lock(), ::testing::ExitedWithCode(0), "");
}

// libzmq's I/O threads take and give back buffers at once, one thread's buffer often released on
// another: no slot is ever handed to two holders, and every one comes back.
TEST(SodiumPool, ThreadsNeverShareASlot) {
  constexpr int THREADS = 4;
  constexpr int ROUNDS = 2'000;
  constexpr std::size_t HELD = 16;
  struct Block {
    unsigned char* bytes;
    std::size_t size;
  };
  // Each block is filled with one byte; a slot handed out twice shows another thread's.
  const auto intact = [](const Block& b) {
    return std::count(b.bytes, b.bytes + b.size, b.bytes[0]) == static_cast<std::ptrdiff_t>(b.size);
  };
  ASSERT_EQ(sodium_init() >= 0, true);
  const PoolStats before = stats();
  std::mutex handed_lock;
  std::vector<Block> handed;  // blocks one thread leaves for another to release
  std::atomic<int> faults = 0;
  std::vector<std::thread> threads;
  threads.reserve(THREADS);
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      std::vector<Block> held;
      for (int round = 0; round < ROUNDS; ++round) {
        const std::size_t size = 1 + static_cast<std::size_t>((round * 37 + t * 11) % 600);
        auto* bytes = static_cast<unsigned char*>(sodium_malloc(size));
        std::memset(bytes, t * 50 + round % 50 + 1, size);
        held.push_back({bytes, size});
        if (held.size() < HELD) continue;
        std::vector<Block> theirs;
        {
          const std::lock_guard guard(handed_lock);
          theirs.swap(handed);
          handed.assign(held.begin(), held.begin() + HELD / 2);
        }
        held.erase(held.begin(), held.begin() + HELD / 2);
        for (const Block& b : theirs) {
          if (!intact(b)) ++faults;
          sodium_free(b.bytes);
        }
      }
      for (const Block& b : held) {
        if (!intact(b)) ++faults;
        sodium_free(b.bytes);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const Block& b : handed) {
    if (!intact(b)) ++faults;
    sodium_free(b.bytes);
  }
  EXPECT_EQ(faults.load(), 0);
  const PoolStats after = stats();
  EXPECT_GT(after.slots_handed_out, before.slots_handed_out);
  EXPECT_EQ(after.slots_handed_out - before.slots_handed_out,
            after.slots_released - before.slots_released);
  EXPECT_EQ(after.passed_on - before.passed_on, after.foreign_released - before.foreign_released);
}

}  // namespace
}  // namespace curve_probe::sodium_pool
