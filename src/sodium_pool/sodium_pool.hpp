// Serves libsodium's guarded allocations (sodium_malloc, sodium_allocarray, sodium_free) in
// curve-probe and curve-probe-exporter from a pool of locked pages, and what the pool counts.
//
// Why: libzmq takes every buffer of a CURVE handshake from sodium_allocarray and gives it back to
// sodium_free. libsodium makes each one a mapping of its own with guard pages: mmap, mprotect and
// mlock on allocation, munlock and munmap on release, about sixty system calls a probe over six
// buffers of 79 to 239 bytes. In a pool run they took a quarter of the process's CPU and most of
// its I/O thread's, and a second I/O thread only added to it: each call takes the process's
// memory-map lock and shoots down TLB entries on every core that runs one of its threads.
//
// What those buffers hold on a client: the HELLO plaintext (zeros), the WELCOME plaintext (the
// server's short-term public key and the cookie, which the client then sends in the clear), the
// vouch (two public keys), the INITIATE plaintext (the client's public key, the vouch box,
// metadata), and the metadata of both sides. Message plaintext does not go through them, and the
// secrets of a client (its long-term and short-term secret keys, the session key) live in
// libzmq's ordinary heap memory, unguarded either way. Guard pages around these buffers protect
// no secret of a probe client, so they are not worth a quarter of its CPU.
//
// The pool keeps what still counts: its pages are locked once (mlock, so they are never swapped
// out) and kept out of core dumps (MADV_DONTDUMP), a released slot is wiped with sodium_memzero
// before it is reused, and sizes above LARGEST_SLOT, as well as any pointer the pool did not hand
// out, go to libsodium's own functions (found with dlsym(RTLD_NEXT, ...)). Where mlock is refused
// (RLIMIT_MEMLOCK), the chunk stays unlocked and the allocation still succeeds.
//
// Not in curve-probe-node: on a server, the cookie libzmq keeps in one of these buffers holds a
// short-term secret. Nothing of this program's own keeps a secret in sodium_malloc memory.
//
// Linking the object library "curve_probe_sodium_pool" into an executable defines the three
// functions there and exports them, so that libzmq's calls (and libsodium's own call from
// sodium_allocarray to sodium_malloc) resolve to them with no preloading.
#pragma once

#include <array>
#include <cstddef>

namespace curve_probe::sodium_pool {

// Slot sizes; a request goes to the smallest slot that holds it, larger ones to libsodium.
inline constexpr std::array<std::size_t, 6> SLOT_SIZES{16, 32, 64, 128, 256, 512};
inline constexpr std::size_t LARGEST_SLOT = SLOT_SIZES.back();
// Pages are locked and handed to a size's slots this much at a time: one page, since locking makes
// a chunk resident whole, and a single probe touches one chunk of most sizes (64 KiB chunks made
// its peak memory 300 KiB larger); a pool of thousands costs one mlock per page it fills.
inline constexpr std::size_t CHUNK_BYTES = std::size_t{4} * 1024;
// The address space kept for each size; when it is full, further requests go to libsodium.
inline constexpr std::size_t SPAN_BYTES = std::size_t{16} * 1024 * 1024;

// What the pool has done since the process started. Each figure is read under its own lock, so a
// read while other threads allocate is a near-simultaneous view, not an exact one.
struct PoolStats {
  std::size_t slots_handed_out = 0;  // allocations served from the pool
  std::size_t slots_released = 0;    // of those, given back (and wiped)
  std::size_t chunks = 0;            // chunks of CHUNK_BYTES taken into use
  std::size_t unlocked_chunks = 0;   // of those, the ones mlock refused
  std::size_t passed_on = 0;         // allocations given to libsodium (too large, pool full)
  std::size_t foreign_released = 0;  // releases of pointers the pool did not hand out
};

PoolStats stats() noexcept;

// True when `pointer` lies in the pool's address space, handed out or not.
bool owns(const void* pointer) noexcept;

}  // namespace curve_probe::sodium_pool
