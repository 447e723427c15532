/* The libsodium work of one client probe, each call timed alone: what a probe cannot do without,
 * whatever runs around it. bench/fleet.sh prints it beside the pool runs' CPU time per probe.
 *
 * Usage: curve-probe-crypto-timing [calls per measure]   (default 2000) */
#define _POSIX_C_SOURCE 200809L /* clock_gettime */

#include <sodium.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <zmq.h>

#define BATCHES 5
/* The X25519 operations of a client's side of one CURVE handshake as libzmq 4.3.4 computes them:
 * the HELLO box, the WELCOME box opened, the session key precomputed for the messages after the
 * handshake, the vouch and the INITIATE box, each a key exchange of its own. */
#define X25519_PER_HANDSHAKE 5
/* The same with each pair's shared key computed once, as curve-probe's key cache does
 * (src/key_cache): the HELLO and WELCOME boxes share one, the session key and INITIATE another. */
#define X25519_PER_HANDSHAKE_CACHED 3

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

static unsigned char ed_public[crypto_sign_PUBLICKEYBYTES], curve_public[crypto_box_PUBLICKEYBYTES];
static unsigned char box_public[crypto_box_PUBLICKEYBYTES], box_secret[crypto_box_SECRETKEYBYTES];
static unsigned char shared[crypto_scalarmult_BYTES];

static void client_key_pair(void) {
  char public_text[41], secret_text[41];
  if (zmq_curve_keypair(public_text, secret_text) != 0) exit(1);
}
static void ephemeral_key_pair(void) { crypto_box_keypair(box_public, box_secret); }
static void ed25519_to_curve25519(void) {
  if (crypto_sign_ed25519_pk_to_curve25519(curve_public, ed_public) != 0) exit(1);
}
static void x25519(void) {
  if (crypto_scalarmult(shared, box_secret, curve_public) != 0) exit(1);
}

/* The least mean time of one call over BATCHES batches of `calls`: the machine's other work only
 * ever adds to it. */
static double time_of(void (*call)(void), long calls) {
  double best = 0;
  for (int b = 0; b < BATCHES; ++b) {
    const double start = now_us();
    for (long i = 0; i < calls; ++i) call();
    const double each = (now_us() - start) / (double)calls;
    if (b == 0 || each < best) best = each;
  }
  return best;
}

int main(int argc, char **argv) {
  const long calls = argc > 1 ? strtol(argv[1], NULL, 10) : 2000;
  if (sodium_init() < 0 || calls < 1) return 1;
  unsigned char seed_secret[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(ed_public, seed_secret);
  ephemeral_key_pair();
  const double pair = time_of(client_key_pair, calls);
  const double ephemeral = time_of(ephemeral_key_pair, calls);
  const double convert = time_of(ed25519_to_curve25519, calls);
  const double exchange = time_of(x25519, calls);
  printf("client key pair (zmq_curve_keypair)        %7.1f us\n", pair);
  printf("libzmq's ephemeral key pair (handshake)    %7.1f us\n", ephemeral);
  printf("Ed25519 to Curve25519 (the server key)     %7.1f us\n", convert);
  printf("X25519, each of five (handshake boxes)     %7.1f us\n", exchange);
  printf("one client probe                           %7.1f us\n",
         pair + ephemeral + convert + X25519_PER_HANDSHAKE * exchange);
  printf("one client probe, each shared key once     %7.1f us\n",
         pair + ephemeral + convert + X25519_PER_HANDSHAKE_CACHED * exchange);
  return 0;
}
