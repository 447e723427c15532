// Creating and terminating the ZeroMQ context.
#include "zmq/zmq_context.hpp"

#include <zmq.h>

#include <cerrno>

namespace curve_probe {

Result<ZmqContext, ZmqError> ZmqContext::create() {
  void* context = zmq_ctx_new();
  if (context == nullptr) return Err{ZmqError::last()};
  return ZmqContext(context);
}

Status<ZmqError> ZmqContext::set_option(int option, int value) const {
  if (zmq_ctx_set(context_.get(), option, value) == -1) return Err{ZmqError::last()};
  return Unit{};
}

Result<int, ZmqError> ZmqContext::get_option(int option) const {
  const int value = zmq_ctx_get(context_.get(), option);
  if (value == -1) return Err{ZmqError::last()};
  return value;
}

ZmqContext::ZmqContext(void* context) : context_(context, Terminator{}) {}

void ZmqContext::Terminator::operator()(void* context) const noexcept {
  // A signal during termination interrupts it before the context is gone; only then is it worth
  // another call. The number is compared directly: a destructor has no way to stop the run over
  // an error number it does not know.
  while (zmq_ctx_term(context) == -1 && zmq_errno() == EINTR) {
  }
}

}  // namespace curve_probe
