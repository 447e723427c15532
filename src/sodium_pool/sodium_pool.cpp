// The pool behind sodium_malloc, sodium_allocarray and sodium_free in the executables that link it.
#include "sodium_pool/sodium_pool.hpp"

#include <dlfcn.h>
#include <sodium.h>
#include <sys/mman.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CURVE_PROBE_POOL_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define CURVE_PROBE_POOL_ASAN 1
#endif
#ifdef CURVE_PROBE_POOL_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace curve_probe::sodium_pool {
namespace {

constexpr std::size_t CLASSES = SLOT_SIZES.size();
constexpr std::size_t REGION_BYTES = CLASSES * SPAN_BYTES;
static_assert(SPAN_BYTES % CHUNK_BYTES == 0 && CHUNK_BYTES % LARGEST_SLOT == 0);

// A free slot keeps the next free slot of its size in its first bytes; the rest is zero.
struct FreeSlot {
  FreeSlot* next;
};

// Slots a sanitized build must not touch while they are free; no-ops otherwise.
void hide(void* slot, std::size_t bytes) noexcept {
#ifdef CURVE_PROBE_POOL_ASAN
  ASAN_POISON_MEMORY_REGION(slot, bytes);
#else
  (void)slot;
  (void)bytes;
#endif
}
void show(void* slot, std::size_t bytes) noexcept {
#ifdef CURVE_PROBE_POOL_ASAN
  ASAN_UNPOISON_MEMORY_REGION(slot, bytes);
#else
  (void)slot;
  (void)bytes;
#endif
}

// The slots of one size: a span of the region, carved from its start a chunk at a time.
struct SizeClass {
  std::mutex lock;
  FreeSlot* free = nullptr;
  std::size_t carved = 0;     // bytes of the span handed out at least once
  std::size_t committed = 0;  // bytes of the span taken into use (locked where mlock allowed)
  std::size_t handed_out = 0;
  std::size_t released = 0;
  std::size_t chunks = 0;
  std::size_t unlocked_chunks = 0;
};

using Malloc = void* (*)(std::size_t);
using Free = void (*)(void*);

// Never destroyed: libzmq may release its buffers from static destructors and after main.
struct Pool {
  std::byte* region = nullptr;  // null when the address space could not be had
  Malloc next_malloc = nullptr;
  Free next_free = nullptr;
  std::array<SizeClass, CLASSES> classes{};
  std::atomic<std::size_t> passed_on = 0;
  std::atomic<std::size_t> foreign_released = 0;
};

Pool& pool() noexcept {
  alignas(Pool) static std::byte storage[sizeof(Pool)];
  static Pool* const instance = [] {
    auto* made = new (storage) Pool;
    // libsodium's own functions: the next definitions after this executable's.
    made->next_malloc = reinterpret_cast<Malloc>(dlsym(RTLD_NEXT, "sodium_malloc"));
    made->next_free = reinterpret_cast<Free>(dlsym(RTLD_NEXT, "sodium_free"));
    if (made->next_malloc == nullptr || made->next_free == nullptr) std::abort();
    // Address space only: pages are backed when first touched, and locked a chunk at a time.
    void* region = mmap(nullptr, REGION_BYTES, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region != MAP_FAILED) {
      (void)madvise(region, REGION_BYTES, MADV_DONTDUMP);
      made->region = static_cast<std::byte*>(region);
    }
    return made;
  }();
  return *instance;
}

std::size_t class_of(std::size_t size) noexcept {
  if (size <= SLOT_SIZES.front()) return 0;
  return static_cast<std::size_t>(std::bit_width(size - 1)) - 4;
}
static_assert(SLOT_SIZES.front() == 16 && SLOT_SIZES[1] == 32 && LARGEST_SLOT == 512);

void* pass_on(Pool& p, std::size_t size) noexcept {
  p.passed_on.fetch_add(1, std::memory_order_relaxed);
  return p.next_malloc(size);
}

// A slot of class `index`, or null when its span is used up.
void* take_slot(Pool& p, std::size_t index) noexcept {
  SizeClass& c = p.classes[index];
  const std::size_t slot_size = SLOT_SIZES[index];
  std::byte* const span = p.region + index * SPAN_BYTES;
  const std::lock_guard guard(c.lock);
  if (c.free != nullptr) {
    FreeSlot* slot = c.free;
    show(slot, slot_size);
    c.free = slot->next;
    slot->next = nullptr;
    ++c.handed_out;
    return slot;
  }
  if (c.carved == SPAN_BYTES) return nullptr;
  if (c.carved == c.committed) {
    // A refused mlock (RLIMIT_MEMLOCK) leaves the chunk unlocked, still out of core dumps.
    if (mlock(span + c.committed, CHUNK_BYTES) != 0) ++c.unlocked_chunks;
    c.committed += CHUNK_BYTES;
    ++c.chunks;
  }
  void* slot = span + c.carved;
  c.carved += slot_size;
  ++c.handed_out;
  return slot;
}

void* allocate(std::size_t size) noexcept {
  Pool& p = pool();
  if (size <= LARGEST_SLOT && p.region != nullptr) {
    const std::size_t index = class_of(size);
    if (void* slot = take_slot(p, index)) {
      hide(slot, SLOT_SIZES[index]);
      show(slot, size);
      return slot;
    }
  }
  return pass_on(p, size);
}

void release(void* pointer) noexcept {
  Pool& p = pool();
  if (!owns(pointer)) {
    p.foreign_released.fetch_add(1, std::memory_order_relaxed);
    p.next_free(pointer);
    return;
  }
  const auto offset = static_cast<std::size_t>(static_cast<std::byte*>(pointer) - p.region);
  const std::size_t index = offset / SPAN_BYTES;
  const std::size_t slot_size = SLOT_SIZES[index];
  if ((offset % SPAN_BYTES) % slot_size != 0) std::abort();  // not a pointer the pool handed out
  show(pointer, slot_size);
  sodium_memzero(pointer, slot_size);
  SizeClass& c = p.classes[index];
  const std::lock_guard guard(c.lock);
  auto* slot = static_cast<FreeSlot*>(pointer);
  slot->next = c.free;
  c.free = slot;
  ++c.released;
  hide(pointer, slot_size);
}

}  // namespace

bool owns(const void* pointer) noexcept {
  const std::byte* region = pool().region;
  const auto* byte = static_cast<const std::byte*>(pointer);
  return region != nullptr && std::less_equal<>{}(region, byte) &&
         std::less<>{}(byte, region + REGION_BYTES);
}

PoolStats stats() noexcept {
  Pool& p = pool();
  PoolStats figures;
  for (SizeClass& c : p.classes) {
    const std::lock_guard guard(c.lock);
    figures.slots_handed_out += c.handed_out;
    figures.slots_released += c.released;
    figures.chunks += c.chunks;
    figures.unlocked_chunks += c.unlocked_chunks;
  }
  figures.passed_on = p.passed_on.load(std::memory_order_relaxed);
  figures.foreign_released = p.foreign_released.load(std::memory_order_relaxed);
  return figures;
}

}  // namespace curve_probe::sodium_pool

// The definitions that libzmq's calls resolve to; their declarations are libsodium's own.
extern "C" {

void* sodium_malloc(const std::size_t size) { return curve_probe::sodium_pool::allocate(size); }

void* sodium_allocarray(std::size_t count, std::size_t size) {
  if (count > 0 && size >= SIZE_MAX / count) {
    errno = ENOMEM;
    return nullptr;
  }
  return curve_probe::sodium_pool::allocate(count * size);
}

void sodium_free(void* pointer) {
  if (pointer == nullptr) return;
  curve_probe::sodium_pool::release(pointer);
}
}
