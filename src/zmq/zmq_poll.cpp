// zmq_poll with its error as a value.
#include "zmq/zmq_poll.hpp"

namespace curve_probe {

zmq_pollitem_t poll_item(const ZmqSocket& socket, short events) {
  return {socket.handle(), 0, events, 0};
}

Result<int, ZmqError> poll(std::span<zmq_pollitem_t> items, long timeout_ms) {
  const int ready = zmq_poll(items.data(), static_cast<int>(items.size()), timeout_ms);
  if (ready == -1) return Err{ZmqError::last()};
  return ready;
}

}  // namespace curve_probe
