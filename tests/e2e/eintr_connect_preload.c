/* Preloaded into curve-probe: zmq_connect to an inproc endpoint fails with EINTR, as it does when
 * a signal lands while libzmq reads the socket's mailbox. CURVE_PROBE_TEST_EINTR_EVERY=N fails
 * every Nth such call (1: every one), and CURVE_PROBE_TEST_EINTR_TIMES=M at most M of them. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

int zmq_connect(void *socket, const char *endpoint) {
  typedef int (*connect_fn)(void *, const char *);
  static connect_fn real_connect;
  static unsigned long inproc_connects;
  static unsigned long failed;
  if (real_connect == NULL) {
    /* The cast through a union: ISO C has no conversion from an object pointer to a function. */
    union {
      void *object;
      connect_fn function;
    } found = {dlsym(RTLD_NEXT, "zmq_connect")};
    real_connect = found.function;
  }
  const char *every_text = getenv("CURVE_PROBE_TEST_EINTR_EVERY");
  const char *times_text = getenv("CURVE_PROBE_TEST_EINTR_TIMES");
  const unsigned long every = every_text != NULL ? strtoul(every_text, NULL, 10) : 0;
  const unsigned long times =
      times_text != NULL ? strtoul(times_text, NULL, 10) : (unsigned long)-1;
  if (every > 0 && strncmp(endpoint, "inproc://", 9) == 0 && ++inproc_connects % every == 0 &&
      failed < times) {
    ++failed;
    errno = EINTR;
    return -1;
  }
  return real_connect(socket, endpoint);
}
