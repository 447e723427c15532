// Creating and terminating the ZeroMQ context.
#include "probe/zmq_context.hpp"

#include <zmq.h>

#include <cerrno>

namespace curve_probe {

ZmqContext ZmqContext::create() { return ZmqContext(zmq_ctx_new()); }

ZmqContext::ZmqContext(void* context) : context_(context, Terminator{}) {}

void ZmqContext::Terminator::operator()(void* context) const noexcept {
  // A signal during termination interrupts it before the context is gone; only then is it worth
  // another call. The number is compared directly: a destructor has no way to stop the run over
  // an error number it does not know.
  while (zmq_ctx_term(context) == -1 && zmq_errno() == EINTR) {
  }
}

}  // namespace curve_probe
