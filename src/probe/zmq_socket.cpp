// The socket handle over the libzmq C API. Every error is read from zmq_errno right after the
// call that failed.
#include "probe/zmq_socket.hpp"

#include <zmq.h>

#include <cstring>
#include <utility>

#include "errors/fatal_stop.hpp"

namespace curve_probe {
namespace {

static_assert(sizeof(int) == sizeof(std::int32_t), "zmq_setsockopt takes the option as an int");

// A libzmq message, closed on every path out of the operation that made it.
class Message {
 public:
  Message() {
    if (zmq_msg_init(&message_) != 0) fatal_stop("initialising a ZeroMQ message failed");
  }
  explicit Message(std::size_t size) {
    if (zmq_msg_init_size(&message_, size) != 0) fatal_stop("initialising a ZeroMQ message failed");
  }
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  ~Message() {
    if (zmq_msg_close(&message_) != 0) fatal_exit("closing a ZeroMQ message failed");
  }

  zmq_msg_t* get() noexcept { return &message_; }

 private:
  zmq_msg_t message_;
};

}  // namespace

Result<ZmqSocket, ZmqError> ZmqSocket::create(const ZmqContext& context, int type) {
  void* handle = zmq_socket(context.handle(), type);
  if (handle == nullptr) return Err{ZmqError::last()};
  return ZmqSocket(handle, context);
}

ZmqSocket::ZmqSocket(void* handle, ZmqContext context) noexcept
    : handle_(handle), context_(std::move(context)) {}

ZmqSocket::ZmqSocket(ZmqSocket&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), context_(std::move(other.context_)) {}

ZmqSocket& ZmqSocket::operator=(ZmqSocket&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
    context_ = std::move(other.context_);  // lets go of the old share after the close
  }
  return *this;
}

ZmqSocket::~ZmqSocket() { close(); }  // then context_ goes, possibly terminating the context

void ZmqSocket::close() noexcept {
  if (handle_ == nullptr) return;
  // A destructor cannot unwind, so a socket that will not close ends the process here.
  if (zmq_close(handle_) != 0) fatal_exit("closing the ZeroMQ socket failed");
  handle_ = nullptr;
}

Status<ZmqError> ZmqSocket::set_bytes_option(int option, const void* value, std::size_t length) {
  if (zmq_setsockopt(handle_, option, value, length) == -1) return Err{ZmqError::last()};
  return Unit{};
}

Status<ZmqError> ZmqSocket::set_int_option(int option, std::int32_t value) {
  if (zmq_setsockopt(handle_, option, &value, sizeof value) == -1) return Err{ZmqError::last()};
  return Unit{};
}

Status<ZmqError> ZmqSocket::connect(const std::string& endpoint) {
  if (zmq_connect(handle_, endpoint.c_str()) == -1) return Err{ZmqError::last()};
  return Unit{};
}

Status<ZmqError> ZmqSocket::send_frame(std::string_view bytes) {
  Message message(bytes.size());
  if (!bytes.empty()) std::memcpy(zmq_msg_data(message.get()), bytes.data(), bytes.size());
  if (zmq_msg_send(message.get(), handle_, 0) == -1) return Err{ZmqError::last()};
  return Unit{};
}

Result<short, ZmqError> ZmqSocket::poll_input(long timeout_ms) {
  zmq_pollitem_t item{handle_, 0, ZMQ_POLLIN, 0};
  if (zmq_poll(&item, 1, timeout_ms) == -1) return Err{ZmqError::last()};
  return item.revents;
}

Result<std::vector<std::uint8_t>, ZmqError> ZmqSocket::receive_frame() {
  Message message;
  if (zmq_msg_recv(message.get(), handle_, 0) == -1) return Err{ZmqError::last()};
  const auto* data = static_cast<const std::uint8_t*>(zmq_msg_data(message.get()));
  return std::vector<std::uint8_t>(data, data + zmq_msg_size(message.get()));
}

}  // namespace curve_probe
