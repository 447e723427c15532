// Defines libsodium's crypto_box, crypto_box_open and crypto_box_beforenm in curve-probe and
// curve-probe-exporter over a small per-thread cache of shared keys, and what the cache counts.
//
// Why: a CurveZMQ client of libzmq 4.3.4 computes five X25519 per handshake where three would do.
// The HELLO box and the WELCOME box are both under (server's long-term key, client's short-term
// secret); the session key is crypto_box_beforenm(server's short-term key, client's short-term
// secret) and the INITIATE box is crypto_box under that same pair again. Only the vouch box, under
// (server's short-term key, client's long-term secret), is a pair of its own. Each X25519 is about
// a tenth of a probe's CPU.
//
// What is kept: a pair's shared key (the output of crypto_box_beforenm) from its first use until
// its second, in memory from sodium_malloc (locked, out of core dumps), found by the public key and
// a keyed BLAKE2b tag of the public and secret keys together (the secret key itself is not kept),
// compared in constant time. An entry is wiped (sodium_memzero) and dropped:
// - on its second use, the last a client handshake makes of its pair;
// - when it is MOST_AGE old, at the next call on its thread (a handshake that failed between the
// two
//   uses: a wrong server key, a peer that hung up);
// - when the thread's CAPACITY entries are held and a new pair comes (the oldest goes);
// - when its thread ends.
// A pair used once is not kept where it can be told apart: a crypto_box or crypto_box_open to a
// public key that a crypto_box_beforenm entry holds, under another secret key, is libzmq's vouch.
// Nothing is kept from a crypto_box_open that fails, nor from a computation that fails. Every
// call's output and result are those of libsodium's own functions, whose primitives
// (crypto_box_curve25519xsalsa20poly1305_beforenm, _afternm, _open_afternm) do the work.
//
// Not in curve-probe-node: a server's handshake uses its pairs in another order, and the node is
// not what this program measures. ARCHITECTURE.md gives the security argument.
#pragma once

#include <chrono>
#include <cstddef>

namespace curve_probe::key_cache {

// Entries held at once by one thread: more than the handshakes one libzmq I/O thread of a pool run
// has between HELLO and WELCOME (256 probes open at once over 4 threads by default).
inline constexpr std::size_t CAPACITY = 256;
// An entry older than this is wiped at its thread's next call: libzmq's default handshake interval,
// past which a handshake has ended one way or the other.
inline constexpr std::chrono::seconds MOST_AGE{30};

// What the cache has done. `computed`: X25519 run (each a miss); `reused`: shared keys taken from
// the cache instead (each a hit); `held`: entries held now (this thread's figure only).
struct CacheStats {
  std::size_t computed = 0;
  std::size_t reused = 0;
  std::size_t held = 0;
};

// The calling thread's figures.
CacheStats this_thread_stats() noexcept;
// The figures of every thread together since the process started (`held` is 0).
CacheStats process_stats() noexcept;

}  // namespace curve_probe::key_cache
