// Waiting on several libzmq sockets and plain descriptors at once.
#pragma once

#include <zmq.h>

#include <span>

#include "errors/result.hpp"
#include "zmq/zmq_error.hpp"
#include "zmq/zmq_socket.hpp"

namespace curve_probe {

// The item that polls `socket` for `events` (ZMQ_POLLIN, ZMQ_POLLOUT), for poll below.
zmq_pollitem_t poll_item(const ZmqSocket& socket, short events);

// zmq_poll over `items` for up to `timeout_ms` (negative: no limit, 0: no wait); the number of
// items with events, or the error. Each item's revents is filled in.
Result<int, ZmqError> poll(std::span<zmq_pollitem_t> items, long timeout_ms);

}  // namespace curve_probe
