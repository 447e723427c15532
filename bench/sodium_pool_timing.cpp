// The cost of one CURVE handshake's buffers: six allocations of 79 to 239 bytes and their
// release, from the allocation pool (src/sodium_pool) and from libsodium's guarded allocations,
// on 1, 2 and 4 threads at once as libzmq's I/O threads make them.
//
// Usage: curve-probe-sodium-pool-timing [handshakes per thread]   (default 20000)
#include <dlfcn.h>
#include <sodium.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Allocate = void* (*)(std::size_t, std::size_t);
using Release = void (*)(void*);

// Sizes of the six buffers the client side of a handshake takes in libzmq 4.3.4, within a few
// bytes; which slot each falls in is what matters.
constexpr std::array<std::size_t, 6> BUFFERS{79, 96, 128, 144, 200, 239};

// Mean wall time of one handshake's allocations and releases, each of `threads` making `rounds`.
double nanoseconds_per_handshake(Allocate allocate, Release release, int threads, long rounds) {
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> running;
  running.reserve(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([=] {
      std::array<void*, BUFFERS.size()> held{};
      for (long r = 0; r < rounds; ++r) {
        for (std::size_t b = 0; b < BUFFERS.size(); ++b) {
          held[b] = allocate(1, BUFFERS[b]);
          if (held[b] == nullptr) std::abort();
          static_cast<unsigned char*>(held[b])[0] = 1;
        }
        for (void* buffer : held) release(buffer);
      }
    });
  }
  for (std::thread& thread : running) thread.join();
  const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - started;
  return took.count() / static_cast<double>(rounds);
}

}  // namespace

int main(int argc, char** argv) {
  const long rounds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20000;
  if (sodium_init() < 0 || rounds < 1) return 1;
  // libsodium's own functions, the next definitions after this program's pool. (Its
  // sodium_allocarray calls sodium_malloc, which here is the pool's: its sodium_malloc is what a
  // program without the pool gets from both.)
  static const auto guarded_malloc =
      reinterpret_cast<void* (*)(std::size_t)>(dlsym(RTLD_NEXT, "sodium_malloc"));
  const auto guarded_release = reinterpret_cast<Release>(dlsym(RTLD_NEXT, "sodium_free"));
  if (guarded_malloc == nullptr || guarded_release == nullptr) return 1;
  const Allocate guarded = [](std::size_t count, std::size_t size) {
    return guarded_malloc(count * size);
  };
  std::printf("%-28s %8s %16s\n", "", "threads", "ns per handshake");
  for (const int threads : {1, 2, 4}) {
    // Wall time over all threads: with N threads, N handshakes' buffers in that time.
    std::printf(
        "%-28s %8d %16.0f\n", "pool (sodium_allocarray)", threads,
        nanoseconds_per_handshake(sodium_allocarray, sodium_free, threads, rounds) / threads);
    std::printf(
        "%-28s %8d %16.0f\n", "libsodium's guarded pages", threads,
        nanoseconds_per_handshake(guarded, guarded_release, threads, rounds / 10) / threads);
  }
  return 0;
}
