// The ZeroMQ context: one per run, shared by the set-up and the socket made in it.
#pragma once

#include <memory>
#include <type_traits>

#include "errors/result.hpp"
#include "zmq/zmq_error.hpp"

namespace curve_probe {

// A shared handle on one libzmq context. Copies share the context; when the last holder goes,
// the context is terminated (zmq_ctx_term, called again for as long as it is interrupted; any
// other failure is ignored). Nothing is printed.
class ZmqContext {
 public:
  // A new context (zmq_ctx_new, no options), or the error zmq_ctx_new left (EMFILE when no
  // descriptor is left for the context's own mailbox).
  static Result<ZmqContext, ZmqError> create();

  // zmq_ctx_set of an integer option (ZMQ_IO_THREADS, ZMQ_MAX_SOCKETS, ...), before the first
  // socket is made.
  Status<ZmqError> set_option(int option, int value) const;
  // zmq_ctx_get of an integer option (ZMQ_SOCKET_LIMIT, ...).
  Result<int, ZmqError> get_option(int option) const;

  // The libzmq context, for zmq_socket.
  void* handle() const noexcept { return context_.get(); }

  // How many handles share the context (0 for a moved-from handle).
  long holders() const noexcept { return context_.use_count(); }

 private:
  struct Terminator {
    void operator()(void* context) const noexcept;
  };

  explicit ZmqContext(void* context);

  std::shared_ptr<void> context_;
};

static_assert(std::is_copy_constructible_v<ZmqContext> &&
              std::is_nothrow_move_constructible_v<ZmqContext>);

}  // namespace curve_probe
