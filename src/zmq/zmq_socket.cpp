// The socket handle over the libzmq C API. Every error is read from zmq_errno right after the
// call that failed.
#include "zmq/zmq_socket.hpp"

#include <zmq.h>

#include <cerrno>
#include <utility>

#include "errors/fatal_stop.hpp"

namespace curve_probe {

static_assert(sizeof(int) == sizeof(std::int32_t), "zmq_setsockopt takes the option as an int");

Result<ZmqSocket, ZmqError> ZmqSocket::create(const ZmqContext& context, int type) {
  void* handle = zmq_socket(context.handle(), type);
  if (handle == nullptr) return Err{ZmqError::last()};
  return ZmqSocket(handle, context);
}

ZmqSocket::ZmqSocket(void* handle, ZmqContext context) noexcept
    : handle_(handle), context_(std::move(context)) {}

ZmqSocket::ZmqSocket(ZmqSocket&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      context_(std::move(other.context_)),
      monitor_reader_(std::move(other.monitor_reader_)) {}

ZmqSocket& ZmqSocket::operator=(ZmqSocket&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
    context_ = std::move(other.context_);  // lets go of the old share after the close
    monitor_reader_ = std::move(other.monitor_reader_);
  }
  return *this;
}

ZmqSocket::~ZmqSocket() { close(); }  // then context_ goes, possibly terminating the context

void ZmqSocket::close() noexcept {
  if (handle_ == nullptr) return;
  close_monitor();
  // zmq_close fails only on a handle that is no socket (ENOTSOCK, zmq_close(3)); this owner holds
  // the one it was given until it closes it here, so a failure is a fault of ours, not of the run,
  // and nobody could handle an error a destructor handed back.
  if (zmq_close(handle_) != 0) {
    broken_invariant("zmq_close refused the socket it made (" + ZmqError::last().text() + ")");
  }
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

namespace {

// A signal that lands while libzmq reads its socket's mailbox fails the call with EINTR; these
// calls change nothing when they fail, so they are simply made again, a bounded number of times.
constexpr int EINTR_ATTEMPTS = 100;

template <typename Call>
int retry_on_eintr(const Call& call) {
  int rc = -1;
  for (int attempt = 0; attempt < EINTR_ATTEMPTS; ++attempt) {
    rc = call();
    if (rc == 0 || zmq_errno() != EINTR) break;
  }
  return rc;
}

}  // namespace

Result<ZmqSocket*, ZmqError> ZmqSocket::open_monitor(const std::string& endpoint, int events) {
  close_monitor();
  auto reader = create(context_, ZMQ_PAIR);
  if (!reader) return Err{std::move(reader).error()};
  // No high-water mark on the way in, so that an I/O thread's event never waits for room (the
  // events of one socket are few); linger 0, so that events nobody read never hold up the end.
  for (const int option : {ZMQ_RCVHWM, ZMQ_LINGER}) {
    if (auto set = reader.value().set_int_option(option, 0); !set) return Err{set.error()};
  }
  const int asked = events & ~ZMQ_EVENT_MONITOR_STOPPED;
  if (retry_on_eintr([&] { return zmq_socket_monitor(handle_, endpoint.c_str(), asked); }) != 0) {
    return Err{ZmqError::last()};
  }
  void* const pair = reader.value().handle();
  if (retry_on_eintr([&] { return zmq_connect(pair, endpoint.c_str()); }) != 0) {
    const ZmqError failed = ZmqError::last();
    (void)zmq_socket_monitor(handle_, nullptr, 0);  // sends nothing: no stop event was asked for
    return Err{failed};
  }
  monitor_reader_ = std::make_unique<ZmqSocket>(std::move(reader).value());
  return monitor_reader_.get();
}

void ZmqSocket::close_monitor() noexcept {
  if (!monitor_reader_) return;
  // The monitor first, under libzmq's lock: no event is sent after it, so the reader can go.
  (void)zmq_socket_monitor(handle_, nullptr, 0);
  monitor_reader_.reset();
}

Status<ZmqError> ZmqSocket::bind(const std::string& endpoint) {
  if (zmq_bind(handle_, endpoint.c_str()) == -1) return Err{ZmqError::last()};
  return Unit{};
}

Result<std::string, ZmqError> ZmqSocket::get_text_option(int option) const {
  std::string value(1024, '\0');
  std::size_t length = value.size();
  if (zmq_getsockopt(handle_, option, value.data(), &length) == -1) return Err{ZmqError::last()};
  value.resize(length > 0 && value[length - 1] == '\0' ? length - 1 : length);
  return value;
}

Status<ZmqError> ZmqSocket::send_frame(std::string_view bytes, int flags) {
  auto message = ZmqMessage::holding(bytes);
  if (!message) return Err{message.error()};
  return send(message.value(), flags);
}

Status<ZmqError> ZmqSocket::send(ZmqMessage& message, int flags) {
  if (zmq_msg_send(message.get(), handle_, flags) == -1) return Err{ZmqError::last()};
  return Unit{};
}

Status<ZmqError> ZmqSocket::send_multipart(std::span<const std::string_view> frames, int flags) {
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const int more = i + 1 < frames.size() ? ZMQ_SNDMORE : 0;
    auto sent = send_frame(frames[i], flags | more);
    if (!sent) return sent;
  }
  return Unit{};
}

Result<short, ZmqError> ZmqSocket::poll_input(long timeout_ms) {
  zmq_pollitem_t item{handle_, 0, ZMQ_POLLIN, 0};
  if (zmq_poll(&item, 1, timeout_ms) == -1) return Err{ZmqError::last()};
  return item.revents;
}

Result<std::vector<std::uint8_t>, ZmqError> ZmqSocket::receive_frame() {
  auto message = receive();
  if (!message) return Err{message.error()};
  const auto bytes = message.value().bytes();
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

Result<ZmqMessage, ZmqError> ZmqSocket::receive(int flags) {
  ZmqMessage message;
  if (zmq_msg_recv(message.get(), handle_, flags) == -1) return Err{ZmqError::last()};
  return message;
}

Result<std::vector<ZmqMessage>, ZmqError> ZmqSocket::receive_multipart(int flags) {
  std::vector<ZmqMessage> frames;
  do {
    auto frame = receive(flags);
    if (!frame) return Err{frame.error()};
    frames.push_back(std::move(frame).value());
  } while (frames.back().more());
  return frames;
}

}  // namespace curve_probe
