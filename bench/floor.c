/* The benchmark floor: one probe made of exactly the libzmq and libsodium calls that curve-probe
 * makes, in the same order, printing the same lines, with nothing else around them. */
#include <errno.h>
#include <sodium.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zmq.h>

#define FATAL_EXIT_STATUS 101
#define KEY_SIZE 32
#define Z85_KEY_SIZE 40
#define BASE64_KEY_SIZE 44
/* No base58 text longer than this decodes to exactly 32 bytes. */
#define MAX_KEY_TEXT 44

static const char LEDGER_STATUS_REQUEST[] =
    "{ \"op\": \"LEDGER_STATUS\", \"txnSeqNo\": 0, \"merkleRoot\": null, \"ledgerId\": 0, "
    "\"ppSeqNo\": null, \"viewNo\": null, \"protocolVersion\": 2}";

static const char BASE58_ALPHABET[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

/* Flushing stdout first puts the lines already printed ahead of the message when both streams go
   to the same place; exit would flush them only afterwards. */
static void fatal(const char *message, const char *detail) {
  fflush(stdout);
  fprintf(stderr, "fatal: %s%s\n", message, detail);
  exit(FATAL_EXIT_STATUS);
}

static void fatal_zmq(const char *message) { fatal(message, zmq_strerror(zmq_errno())); }

static void print_help(void) {
  fputs(
      "Check zmq connection\n"
      "\n"
      "Parameters:\n"
      "\n"
      "--dest <target_nym>\n"
      "--zmq_ip <ip address>\n"
      "--zmq_port <port for zmq connections>\n"
      "Optional parameters:\n"
      "--timeout <timeout in seconds>  Timeout for each response waiting from server (default: "
      "15 seconds)\n"
      "--tries-count <count>   Count of tries for waiting response from server (default: 3)\n"
      "\n",
      stdout);
}

/* Strict check: the lead byte gives the length of the sequence and the first bits of cp, each
   continuation byte adds six more bits, and the finished value is then checked for range. Empty
   input counts as valid. */
static int is_utf8(const unsigned char *s, size_t n) {
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    size_t extra;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07u;
    } else {
      return 0;
    }
    /* n - i counts the lead byte too, so a sequence cut off by the end is refused before s[i + k]
       could read past it: with 2 bytes left and extra 2, 2 <= 2 returns 0. */
    if (n - i <= extra) return 0;
    for (size_t k = 1; k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return 0;
      cp = (cp << 6) | (s[i + k] & 0x3Fu);
    }
    /* Refuses overlong forms, surrogates and values above 0x10FFFF: E0 80 80 gives cp 0, and F4 90
       80 80 gives 0x110000. Two-byte forms need no test here, as the lowest lead accepted, C2,
       already starts at 0x80. */
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return 0;
    i += extra + 1;
  }
  return 1;
}

/* Returns NULL on success, else the reason. */
static const char *read_decimal(const char *text, int64_t min, int64_t max, int64_t *out) {
  const int negative = text[0] == '-';
  const char *p = text + (text[0] == '-' || text[0] == '+');
  if (*p == '\0') return "empty";
  /* A negative number is built downwards by subtracting digits, because INT64_MIN has no positive
     counterpart to negate. On any error *out is left untouched. */
  int64_t value = 0;
  for (; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return "invalid digit";
    const int64_t digit = *p - '0';
    if (negative) {
      /* Tests before multiplying, so nothing overflows. Division truncates towards zero, which is
         the exact bound: with min -2147483648 and value -214748364, digit 8 gives the bound
         -214748364 and passes, while digit 9 gives -214748363 and is too small. */
      if (value < (min + digit) / 10) return "too small";
      value = value * 10 - digit;
    } else {
      if (value > (max - digit) / 10) return "too large";
      value = value * 10 + digit;
    }
  }
  *out = value;
  return NULL;
}

/* Returns the argument at *next and steps past it. Past the end it returns an empty string, so an
   option at the end of the line without its value gets "", which read_decimal then reports as
   "empty". */
static const char *take_argument(int argc, char **argv, int *next) {
  if (*next >= argc) return "";
  const char *arg = argv[(*next)++];
  if (!is_utf8((const unsigned char *)arg, strlen(arg)))
    fatal("argument is not valid Unicode: ", arg);
  return arg;
}

/* The node's base58 verification key to its CURVE server key. */
static void derive_server_key(const char *dest, unsigned char curve_key[KEY_SIZE]) {
  const size_t length = strlen(dest);
  unsigned char digits[MAX_KEY_TEXT];
  /* Checks the characters beyond MAX_KEY_TEXT as well, so an invalid character is reported ahead
     of a wrong length; only the first 44 digits are stored, which keeps the array in bounds. */
  for (size_t i = length; i-- > 0;) {
    const char *found = strchr(BASE58_ALPHABET, dest[i]);
    if (found == NULL) fatal("Error while transform to base58: invalid character in ", dest);
    if (i < MAX_KEY_TEXT) digits[i] = (unsigned char)(found - BASE58_ALPHABET);
  }
  if (length > MAX_KEY_TEXT) fatal("Error while transform to curve25519: ", "Invalid bytes");
  /* In base58 each leading '1' (digit 0) stands for one leading zero byte. The number computed
     below cannot show those, so they are counted apart. */
  size_t zeros = 0;
  while (zeros < length && digits[zeros] == 0) ++zeros;
  unsigned char value[MAX_KEY_TEXT] = {0}; /* big-endian */
  /* Each round multiplies the whole number by 58 and adds the next digit, carrying from the last
     byte to the first. For "5R", digits 4 and 24, the result is 4 * 58 + 24 = 256: the last byte
     becomes 0 and a carry of 1 goes into the byte before it. */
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
  /* Zero bytes and significant bytes must make up 32 together: two leading '1's need a number of
     exactly 30 bytes. This also keeps the memcpy below within ed_key. */
  if (zeros + (MAX_KEY_TEXT - first) != KEY_SIZE)
    fatal("Error while transform to curve25519: ", "Invalid bytes");
  unsigned char ed_key[KEY_SIZE] = {0};
  memcpy(ed_key + zeros, value + first, MAX_KEY_TEXT - first);
  if (crypto_sign_ed25519_pk_to_curve25519(curve_key, ed_key) != 0)
    fatal("Error while transform to curve25519: ", "key refused");
}

static void print_hints(const char *dest, const char *ip, const char *port) {
  printf("Looks like ZMQ connection to %s:%s IS NOT POSSIBLE!!!\n", ip, port);
  fputs("Don't panic.\n", stdout);
  fputs("Please check that address and port you provide are corrected.\n", stdout);
  printf("Secondly, please check, that validator has exactly given dest: %s\n", dest);
  fputs(
      "Then, maybe you should to check firewall rules on validator's node, that can drop/reject "
      "incoming traffic\n",
      stdout);
}

/* 1 when a reply came, 0 when not. */
static int wait_for_reply(void *socket, int64_t timeout) {
  zmq_pollitem_t item = {socket, 0, ZMQ_POLLIN, 0};
  printf("Waiting for %lld seconds for getting reply from server\n", (long long)timeout);
  /* Checked before the conversion to milliseconds, since overflow of a signed multiplication is
     undefined. */
  if (timeout > INT64_MAX / 1000 || timeout < INT64_MIN / 1000) fatal("arithmetic overflow", "");
  if (zmq_poll(&item, 1, (long)(timeout * 1000)) == -1) fatal_zmq("poll failed: ");
  if ((item.revents & ZMQ_POLLIN) == 0) return 0;
  zmq_msg_t msg;
  if (zmq_msg_init(&msg) != 0) fatal("zmq_msg_init", "");
  int replied = 0;
  if (zmq_msg_recv(&msg, socket, 0) != -1) {
    const unsigned char *data = zmq_msg_data(&msg);
    const size_t size = zmq_msg_size(&msg);
    /* Only a reply that is valid UTF-8 counts. Other bytes are printed as a decimal list and the
       result stays 0, as after a failed receive, so main goes on to its next try. */
    replied = is_utf8(data, size);
    if (!replied) {
      fputs("Error [", stdout);
      for (size_t i = 0; i < size; ++i) printf(i == 0 ? "%u" : ", %u", data[i]);
      fputs("] was occurred\n", stdout);
    }
  }
  if (zmq_msg_close(&msg) != 0) fatal("zmq_msg_close", "");
  return replied;
}

int main(int argc, char **argv) {
  /* Line buffering shows each line as it is printed, even into a pipe, and not only after the
     waits. It has to be set before anything is written to stdout. */
  setvbuf(stdout, NULL, _IOLBF, BUFSIZ);
  const char *dest = "", *zmq_ip = "", *zmq_port = "";
  int64_t timeout = 15, tries_count = 3;
  int next = 0;
  take_argument(argc, argv, &next);
  if (next >= argc) {
    print_help();
    return 0;
  }
  /* A repeated option overrides the earlier one. Help or an unknown option ends the program with
     status 0 at once, before any socket exists. */
  while (next < argc) {
    const char *arg = take_argument(argc, argv, &next);
    if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0) {
      print_help();
      return 0;
    } else if (strcmp(arg, "--dest") == 0) {
      dest = take_argument(argc, argv, &next);
    } else if (strcmp(arg, "--zmq_ip") == 0) {
      zmq_ip = take_argument(argc, argv, &next);
    } else if (strcmp(arg, "--zmq_port") == 0) {
      zmq_port = take_argument(argc, argv, &next);
    } else if (strcmp(arg, "--timeout") == 0) {
      const char *why =
          read_decimal(take_argument(argc, argv, &next), INT64_MIN, INT64_MAX, &timeout);
      if (why != NULL) fatal("the value is not a valid integer: ", why);
    } else if (strcmp(arg, "--tries-count") == 0) {
      /* The count is held to the 32-bit range although its variable is 64 bits wide. Zero or a
         negative count is accepted: the request is still sent, but no wait follows and the hints
         are printed. */
      const char *why =
          read_decimal(take_argument(argc, argv, &next), INT32_MIN, INT32_MAX, &tries_count);
      if (why != NULL) fatal("the value is not a valid integer: ", why);
    } else {
      printf("Unknown option %s\n", arg);
      print_help();
      return 0;
    }
  }

  void *context = zmq_ctx_new();
  void *socket = zmq_socket(context, ZMQ_DEALER);
  if (socket == NULL) fatal_zmq("");
  char public_text[Z85_KEY_SIZE + 1] = {0}, secret_text[Z85_KEY_SIZE + 1] = {0};
  if (zmq_curve_keypair(public_text, secret_text) == -1) fatal_zmq("FIXME: ");
  uint8_t public_key[KEY_SIZE], secret_key[KEY_SIZE];
  zmq_z85_decode(public_key, public_text);
  zmq_z85_decode(secret_key, secret_text);
  const size_t endpoint_size = strlen(zmq_ip) + strlen(zmq_port) + sizeof "tcp://:";
  char *endpoint = malloc(endpoint_size);
  if (endpoint == NULL) fatal("out of memory", "");
  snprintf(endpoint, endpoint_size, "tcp://%s:%s", zmq_ip, zmq_port);
  unsigned char server_key[KEY_SIZE];
  derive_server_key(dest, server_key);

  char identity[sodium_base64_ENCODED_LEN(KEY_SIZE, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(identity, sizeof identity, public_key, KEY_SIZE,
                    sodium_base64_VARIANT_ORIGINAL);
  /* The identity is the public key in base64, 44 characters for 32 bytes, passed without its NUL.
     It and the CURVE keys must be set before zmq_connect, as they do not affect a connection
     already made. */
  if (zmq_setsockopt(socket, ZMQ_IDENTITY, identity, BASE64_KEY_SIZE) == -1) fatal_zmq("");
  if (zmq_setsockopt(socket, ZMQ_CURVE_SECRETKEY, secret_key, KEY_SIZE) == -1) fatal_zmq("");
  if (zmq_setsockopt(socket, ZMQ_CURVE_PUBLICKEY, public_key, KEY_SIZE) == -1) fatal_zmq("");
  char server_text[Z85_KEY_SIZE + 1] = {0};
  zmq_z85_encode(server_text, server_key, KEY_SIZE);
  if (zmq_setsockopt(socket, ZMQ_CURVE_SERVERKEY, server_text, Z85_KEY_SIZE) == -1) fatal_zmq("");
  /* With no linger, a request that could not be delivered is dropped at close; otherwise
     zmq_ctx_term could block on an unreachable server. */
  const int linger = 0;
  (void)zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);

  printf("Trying to connect to %s\n", endpoint);
  /* zmq_connect works in the background, so success does not mean that the server was reached.
     What fails here is, for example, a malformed endpoint. */
  if (zmq_connect(socket, endpoint) == -1) {
    const char *text = zmq_strerror(zmq_errno());
    printf("%s\n", text);
    zmq_close(socket);
    while (zmq_ctx_term(context) == -1 && zmq_errno() == EINTR) {
    }
    fatal("connect failed: ", text);
  }
  puts("Connection should be created");
  free(endpoint);

  /* The reason printed when every wait ends without a reply; a failed send replaces it with its
     own. */
  const char *error = "Cannot connect to remote server";
  zmq_msg_t request;
  if (zmq_msg_init_size(&request, sizeof LEDGER_STATUS_REQUEST - 1) != 0)
    fatal("zmq_msg_init_size", "");
  memcpy(zmq_msg_data(&request), LEDGER_STATUS_REQUEST, sizeof LEDGER_STATUS_REQUEST - 1);
  const int sent = zmq_msg_send(&request, socket, 0);
  /* Saved at once, because zmq_msg_close may change the error number. */
  const int send_errno = zmq_errno();
  if (zmq_msg_close(&request) != 0) fatal("zmq_msg_close", "");
  int replied = 0;
  if (sent == -1) {
    error = zmq_strerror(send_errno);
    printf("Error %s was occurred\n", error);
  } else {
    printf("Successfully sent message: %s\n", LEDGER_STATUS_REQUEST);
    /* The request is sent once; a further try only waits again on the same socket. The defaults
       therefore wait at most 3 * 15 = 45 seconds. */
    for (int64_t i = 0; i < tries_count && !replied; ++i) {
      replied = wait_for_reply(socket, timeout);
      puts(replied ? "Got reply from validator" : "Make another try for checking");
    }
  }
  if (replied) {
    puts("ZMQ CONNECTION IS POSSIBLE!!!");
  } else {
    printf("Error: %s\n", error);
    print_hints(dest, zmq_ip, zmq_port);
  }

  /* The socket must be closed first, as zmq_ctx_term blocks while one is open. The exit status is
     0 with or without a reply. */
  if (zmq_close(socket) != 0) fatal("zmq_close", "");
  while (zmq_ctx_term(context) == -1 && zmq_errno() == EINTR) {
  }
  return 0;
}
