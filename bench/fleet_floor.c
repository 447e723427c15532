/* The floor of a pool run: N probes made of nothing but libzmq and libsodium calls, with no
 * diagnosis and no report. One context, one zmq_poll over every open socket, at most --parallel
 * probes open at once. Each probe: a fresh zmq_curve_keypair, the ZMQ_CURVE_* options, connect,
 * send the 129-byte request, wait for one frame, close. bench/fleet.sh measures it beside
 * curve-probe --targets.
 *
 * Usage: curve-probe-fleet-floor TARGETS [--parallel N] [--timeout S] [--io-threads N] [--monitor]
 * --monitor: each probe also has a socket monitor (zmq_socket_monitor on every event, a PAIR
 * socket reading them, both polled and drained), the one thing a diagnosed probe cannot do
 * without: what a monitor costs in libzmq calls alone.
 * TARGETS holds one target a line, DEST ADDRESS PORT [NAME], as curve-probe --targets reads it.
 * Prints "N targets: K ok, M no_reply"; exit status 0 when every target answered, else 1. */
#define _POSIX_C_SOURCE 200809L /* clock_gettime */

#include <errno.h>
#include <sodium.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <zmq.h>

#define KEY_SIZE 32
#define Z85_KEY_SIZE 40
#define BASE64_KEY_SIZE 44
#define MAX_KEY_TEXT 44
/* As curve-probe's engine: the sockets of probes just closed count until libzmq has reaped them. */
#define SPARE_SOCKETS 16
#define DEFAULT_MAX_SOCKETS 1023
#define FILES_PER_PROBE 5
#define FILES_PER_MONITORED_PROBE 9
#define BASE_FILES 32

static const char LEDGER_STATUS_REQUEST[] =
    "{ \"op\": \"LEDGER_STATUS\", \"txnSeqNo\": 0, \"merkleRoot\": null, \"ledgerId\": 0, "
    "\"ppSeqNo\": null, \"viewNo\": null, \"protocolVersion\": 2}";

static const char BASE58_ALPHABET[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

struct target {
  char endpoint[128];
  char server_key[Z85_KEY_SIZE + 1];
};

struct probe {
  void *socket;
  void *monitor; /* the PAIR socket reading the monitor's events, or NULL */
  size_t target;
  int64_t deadline_ms;
};

static void die(const char *message, const char *detail) {
  fprintf(stderr, "fleet-floor: %s%s\n", message, detail);
  exit(101);
}

static void die_zmq(const char *message) { die(message, zmq_strerror(zmq_errno())); }

static int64_t now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* The base58 verification key to the Z85 text of its CURVE server key; 0 when it is none. */
static int server_key_of(const char *dest, char z85[Z85_KEY_SIZE + 1]) {
  const size_t length = strlen(dest);
  if (length > MAX_KEY_TEXT) return 0;
  unsigned char digits[MAX_KEY_TEXT];
  for (size_t i = 0; i < length; ++i) {
    const char *found = strchr(BASE58_ALPHABET, dest[i]);
    if (found == NULL || dest[i] == '\0') return 0;
    digits[i] = (unsigned char)(found - BASE58_ALPHABET);
  }
  size_t zeros = 0;
  while (zeros < length && digits[zeros] == 0) ++zeros;
  unsigned char value[MAX_KEY_TEXT] = {0};
  for (size_t i = zeros; i < length; ++i) {
    unsigned carry = digits[i];
    for (size_t j = MAX_KEY_TEXT; j-- > 0;) {
      carry += 58u * value[j];
      value[j] = (unsigned char)carry;
      carry >>= 8;
    }
  }
  size_t first = 0;
  while (first < MAX_KEY_TEXT && value[first] == 0) ++first;
  if (zeros + (MAX_KEY_TEXT - first) != KEY_SIZE) return 0;
  unsigned char ed_key[KEY_SIZE] = {0}, curve_key[KEY_SIZE];
  memcpy(ed_key + zeros, value + first, MAX_KEY_TEXT - first);
  if (crypto_sign_ed25519_pk_to_curve25519(curve_key, ed_key) != 0) return 0;
  return zmq_z85_encode(z85, curve_key, KEY_SIZE) != NULL;
}

static struct target *read_targets(const char *path, size_t *count) {
  FILE *file = fopen(path, "r");
  if (file == NULL) die("cannot open ", path);
  size_t size = 0, capacity = 64;
  struct target *targets = malloc(capacity * sizeof *targets);
  char line[1024];
  while (targets != NULL && fgets(line, sizeof line, file) != NULL) {
    char *comment = strchr(line, '#');
    if (comment != NULL) *comment = '\0';
    char dest[128], address[64], port[16];
    if (sscanf(line, "%127s %63s %15s", dest, address, port) != 3) continue;
    if (size == capacity) {
      capacity *= 2;
      struct target *grown = realloc(targets, capacity * sizeof *targets);
      if (grown == NULL) free(targets);
      targets = grown;
      if (targets == NULL) break;
    }
    struct target *t = &targets[size++];
    snprintf(t->endpoint, sizeof t->endpoint, "tcp://%s:%s", address, port);
    if (!server_key_of(dest, t->server_key)) die("not a verification key: ", dest);
  }
  if (targets == NULL) die("out of memory", "");
  fclose(file);
  *count = size;
  return targets;
}

static long number_after(int argc, char **argv, int *i) {
  if (*i + 1 >= argc) die("a value is missing after ", argv[*i]);
  char *end = NULL;
  const long value = strtol(argv[++*i], &end, 10);
  if (*end != '\0' || value < 0) die("not a count: ", argv[*i]);
  return value;
}

/* The monitor's events of one probe: each a message of two frames, read while any is queued. */
static void drain_monitor(void *monitor) {
  zmq_msg_t frame;
  zmq_msg_init(&frame);
  while (zmq_msg_recv(&frame, monitor, ZMQ_DONTWAIT) != -1) {
  }
  zmq_msg_close(&frame);
}

static void *start_monitor(void *context, void *socket, size_t target) {
  char endpoint[64];
  snprintf(endpoint, sizeof endpoint, "inproc://floor-monitor-%zu", target);
  void *pair = zmq_socket(context, ZMQ_PAIR);
  if (pair == NULL) die_zmq("zmq_socket: ");
  const int linger = 0;
  if (zmq_setsockopt(pair, ZMQ_LINGER, &linger, sizeof linger) == -1) die_zmq("zmq_setsockopt: ");
  if (zmq_socket_monitor(socket, endpoint, ZMQ_EVENT_ALL) == -1) die_zmq("zmq_socket_monitor: ");
  if (zmq_connect(pair, endpoint) == -1) die_zmq("zmq_connect: ");
  return pair;
}

static void *start_probe(void *context, const struct target *t) {
  void *socket = zmq_socket(context, ZMQ_DEALER);
  if (socket == NULL) die_zmq("zmq_socket: ");
  char public_text[Z85_KEY_SIZE + 1], secret_text[Z85_KEY_SIZE + 1];
  if (zmq_curve_keypair(public_text, secret_text) == -1) die_zmq("zmq_curve_keypair: ");
  uint8_t public_key[KEY_SIZE], secret_key[KEY_SIZE];
  zmq_z85_decode(public_key, public_text);
  zmq_z85_decode(secret_key, secret_text);
  char identity[sodium_base64_ENCODED_LEN(KEY_SIZE, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(identity, sizeof identity, public_key, KEY_SIZE,
                    sodium_base64_VARIANT_ORIGINAL);
  const int linger = 0;
  if (zmq_setsockopt(socket, ZMQ_IDENTITY, identity, BASE64_KEY_SIZE) == -1 ||
      zmq_setsockopt(socket, ZMQ_CURVE_SECRETKEY, secret_key, KEY_SIZE) == -1 ||
      zmq_setsockopt(socket, ZMQ_CURVE_PUBLICKEY, public_key, KEY_SIZE) == -1 ||
      zmq_setsockopt(socket, ZMQ_CURVE_SERVERKEY, t->server_key, Z85_KEY_SIZE) == -1 ||
      zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger) == -1)
    die_zmq("zmq_setsockopt: ");
  sodium_memzero(secret_key, sizeof secret_key);
  sodium_memzero(secret_text, sizeof secret_text);
  if (zmq_connect(socket, t->endpoint) == -1) die_zmq("zmq_connect: ");
  if (zmq_send(socket, LEDGER_STATUS_REQUEST, sizeof LEDGER_STATUS_REQUEST - 1, 0) == -1)
    die_zmq("zmq_send: ");
  return socket;
}

int main(int argc, char **argv) {
  if (argc < 2) die("usage: curve-probe-fleet-floor TARGETS [--parallel N] [--timeout S]", "");
  long parallel = 256, timeout_s = 15, io_threads = 1;
  int monitored = 0;
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "--parallel") == 0) {
      parallel = number_after(argc, argv, &i);
    } else if (strcmp(argv[i], "--timeout") == 0) {
      timeout_s = number_after(argc, argv, &i);
    } else if (strcmp(argv[i], "--io-threads") == 0) {
      io_threads = number_after(argc, argv, &i);
    } else if (strcmp(argv[i], "--monitor") == 0) {
      monitored = 1;
    } else {
      die("unknown option ", argv[i]);
    }
  }
  if (sodium_init() < 0) die("sodium_init failed", "");
  size_t count = 0;
  struct target *targets = read_targets(argv[1], &count);
  if (count == 0) die("no targets in ", argv[1]);
  size_t window = parallel < 1 ? 1 : (size_t)parallel;
  if (window > count) window = count;

  /* The limits curve-probe raises: open files for the window, and libzmq's sockets. */
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    const rlim_t per_probe = monitored ? FILES_PER_MONITORED_PROBE : FILES_PER_PROBE;
    const rlim_t wanted = BASE_FILES + per_probe * (rlim_t)window;
    if (files.rlim_cur < wanted) {
      files.rlim_cur = files.rlim_max < wanted ? files.rlim_max : wanted;
      (void)setrlimit(RLIMIT_NOFILE, &files);
    }
  }
  void *context = zmq_ctx_new();
  if (context == NULL) die_zmq("zmq_ctx_new: ");
  if (io_threads != 1 && zmq_ctx_set(context, ZMQ_IO_THREADS, (int)io_threads) == -1)
    die_zmq("ZMQ_IO_THREADS: ");
  /* Twice the sockets open at once: those of ended probes count until libzmq has reaped them. */
  const size_t sockets = 2 * window * (monitored ? 3 : 1) + SPARE_SOCKETS;
  if (sockets > DEFAULT_MAX_SOCKETS && zmq_ctx_set(context, ZMQ_MAX_SOCKETS, (int)sockets) == -1)
    die_zmq("ZMQ_MAX_SOCKETS: ");

  struct probe *open = calloc(window, sizeof *open);
  zmq_pollitem_t *items = calloc(2 * window, sizeof *items);
  if (open == NULL || items == NULL) die("out of memory", "");
  size_t next = 0, open_count = 0, ok = 0, no_reply = 0;
  const int64_t timeout_ms = timeout_s * 1000;
  while (next < count || open_count > 0) {
    while (open_count < window && next < count) {
      open[open_count].socket = start_probe(context, &targets[next]);
      open[open_count].monitor =
          monitored ? start_monitor(context, open[open_count].socket, next) : NULL;
      open[open_count].target = next++;
      open[open_count].deadline_ms = now_ms() + timeout_ms;
      ++open_count;
    }
    int64_t nearest = open[0].deadline_ms;
    size_t item_count = 0;
    for (size_t i = 0; i < open_count; ++i) {
      items[item_count++] = (zmq_pollitem_t){open[i].socket, 0, ZMQ_POLLIN, 0};
      if (open[i].monitor != NULL)
        items[item_count++] = (zmq_pollitem_t){open[i].monitor, 0, ZMQ_POLLIN, 0};
      if (open[i].deadline_ms < nearest) nearest = open[i].deadline_ms;
    }
    const int64_t wait = nearest - now_ms();
    if (zmq_poll(items, (int)item_count, wait < 0 ? 0 : (long)wait) == -1) {
      if (zmq_errno() == EINTR) continue;
      die_zmq("zmq_poll: ");
    }
    const int64_t now = now_ms();
    size_t kept = 0;
    for (size_t i = 0, item = 0; i < open_count; ++i) {
      int ended = 0;
      const short revents = items[item++].revents;
      if (open[i].monitor != NULL && (items[item++].revents & ZMQ_POLLIN))
        drain_monitor(open[i].monitor);
      if (revents & ZMQ_POLLIN) {
        zmq_msg_t reply;
        zmq_msg_init(&reply);
        if (zmq_msg_recv(&reply, open[i].socket, ZMQ_DONTWAIT) != -1) {
          ++ok;
          ended = 1;
        }
        zmq_msg_close(&reply);
      }
      if (!ended && now >= open[i].deadline_ms) {
        ++no_reply;
        ended = 1;
      }
      if (ended) {
        if (open[i].monitor != NULL) {
          /* Stopped before the close: libzmq 4.3 keeps a monitor's sockets of a socket closed
           * with it on until the context ends. */
          (void)zmq_socket_monitor(open[i].socket, NULL, 0);
          zmq_close(open[i].monitor);
        }
        zmq_close(open[i].socket);
      } else {
        open[kept++] = open[i];
      }
    }
    open_count = kept;
  }
  while (zmq_ctx_term(context) == -1 && zmq_errno() == EINTR) {
  }
  printf("%zu targets: %zu ok, %zu no_reply\n", count, ok, no_reply);
  free(open);
  free(items);
  free(targets);
  return ok == count ? 0 : 1;
}
