// Owners for the libzmq resources of the local node: context, socket and message.
#pragma once

#include <zmq.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace curve_probe::node {

struct ContextCloser {
  void operator()(void* context) const noexcept {
    while (zmq_ctx_term(context) == -1 && zmq_errno() == EINTR) {
    }
  }
};
// A libzmq context; terminating it waits for every socket of it to be closed first.
using ContextHandle = std::unique_ptr<void, ContextCloser>;

struct SocketCloser {
  void operator()(void* socket) const noexcept { zmq_close(socket); }
};
// A libzmq socket; it must go before its context.
using SocketHandle = std::unique_ptr<void, SocketCloser>;

// One libzmq message, closed when it goes.
class Message {
 public:
  Message() noexcept { zmq_msg_init(&message_); }
  explicit Message(std::string_view bytes) {
    if (zmq_msg_init_size(&message_, bytes.size()) != 0) throw std::bad_alloc();
    if (!bytes.empty()) std::char_traits<char>::copy(data(), bytes.data(), bytes.size());
  }
  ~Message() { zmq_msg_close(&message_); }
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  Message(Message&&) = delete;
  Message& operator=(Message&&) = delete;

  zmq_msg_t* get() noexcept { return &message_; }
  char* data() noexcept { return static_cast<char*>(zmq_msg_data(&message_)); }
  std::string bytes() { return {data(), zmq_msg_size(&message_)}; }

 private:
  zmq_msg_t message_;
};

static_assert(!std::is_copy_constructible_v<Message> && !std::is_move_constructible_v<Message>);
static_assert(!std::is_copy_constructible_v<SocketHandle> &&
              std::is_nothrow_move_constructible_v<SocketHandle>);
static_assert(!std::is_copy_constructible_v<ContextHandle> &&
              std::is_nothrow_move_constructible_v<ContextHandle>);

// The text libzmq gives for its latest error on this thread.
inline std::string last_zmq_error() { return zmq_strerror(zmq_errno()); }

}  // namespace curve_probe::node
