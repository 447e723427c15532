/* Preloaded into curve-probe-node: with CURVE_PROBE_TEST_POLL_FAILS set, every zmq_poll fails with
 * ETERM, as the serving thread's would once its context were gone. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <zmq.h>

int zmq_poll(zmq_pollitem_t *items, int count, long timeout) {
  typedef int (*poll_fn)(zmq_pollitem_t *, int, long);
  static poll_fn real_poll;
  if (getenv("CURVE_PROBE_TEST_POLL_FAILS") != NULL) {
    errno = ETERM;
    return -1;
  }
  if (real_poll == NULL) {
    /* The cast through a union: ISO C has no conversion from an object pointer to a function. */
    union {
      void *object;
      poll_fn function;
    } found = {dlsym(RTLD_NEXT, "zmq_poll")};
    real_poll = found.function;
  }
  return real_poll(items, count, timeout);
}
