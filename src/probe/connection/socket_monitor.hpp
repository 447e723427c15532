// Watching the connection of the DEALER socket: libzmq's socket monitor, received on an inproc
// PAIR socket that the watched socket owns, and the decoding of its event messages.
#pragma once

#include <zmq.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include "errors/result.hpp"
#include "zmq/zmq_error.hpp"
#include "zmq/zmq_socket.hpp"

namespace curve_probe {

// One connection event as libzmq reports it.
struct MonitorEvent {
  std::uint16_t event = 0;  // one ZMQ_EVENT_* bit
  std::uint32_t value = 0;  // by event: an errno, a descriptor, a retry interval, a status
};

// The event's libzmq name without the "ZMQ_EVENT_" prefix ("CONNECTED", "HANDSHAKE_SUCCEEDED");
// "UNKNOWN_" and the number in hexadecimal for a number libzmq 4.3 does not define.
std::string event_name(std::uint16_t event);

// The event in the first frame of a monitor message: 6 bytes, the 16-bit event number and then
// the 32-bit value, both in the host's byte order. Nothing for a frame of another length.
std::optional<MonitorEvent> decode_event_frame(std::span<const std::uint8_t> frame);

// An event and when the probe took it from the monitor, since the monitor was attached (or its
// clock restarted): in whole microseconds, as the reports give it, and to the clock's resolution
// in nanoseconds, for the time between two events that were taken within one microsecond. The
// monitor's events are taken in rounds, so this is when the probe saw the event, a little after
// libzmq reported it. Both come from one reading of the clock (t_us is t_ns / 1000); an event made
// with t_us alone has t_ns 0.
struct TimedEvent {
  std::int64_t t_us = 0;
  MonitorEvent event;
  std::int64_t t_ns = 0;

  static TimedEvent at(std::int64_t t_ns, MonitorEvent event) noexcept {
    constexpr std::int64_t NS_PER_US = 1000;
    return TimedEvent{t_ns / NS_PER_US, event, t_ns};
  }
};

// The receiving end of the monitor of one socket: a view of the reader that the observed socket
// owns (ZmqSocket::open_monitor), valid while that socket is open, and the clock of the event
// times. Move-only.
class SocketMonitor {
 public:
  // The events asked for: every event a connecting socket reports, each of which the diagnosis
  // reads or the report lists; none of a listening socket's, and no stop event (see
  // ZmqSocket::open_monitor).
  static constexpr int EVENTS =
      ZMQ_EVENT_CONNECT_DELAYED | ZMQ_EVENT_CONNECTED | ZMQ_EVENT_CONNECT_RETRIED |
      ZMQ_EVENT_CLOSED | ZMQ_EVENT_CLOSE_FAILED | ZMQ_EVENT_DISCONNECTED |
      ZMQ_EVENT_HANDSHAKE_FAILED_NO_DETAIL | ZMQ_EVENT_HANDSHAKE_SUCCEEDED |
      ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL | ZMQ_EVENT_HANDSHAKE_FAILED_AUTH;

  // Asks libzmq to report `events` (EVENTS, or some of them) of `observed` to the inproc
  // endpoint named after `tag` (unique among the monitors of one context) and connects the
  // observed socket's reader to it. The clock of the event times starts here (or at
  // restart_clock()). Where libzmq has no room for the reader (EMFILE), the monitor is not on.
  static Result<SocketMonitor, ZmqError> attach(ZmqSocket& observed, std::uint64_t tag = 0,
                                                int events = EVENTS);

  SocketMonitor(SocketMonitor&&) noexcept = default;
  SocketMonitor& operator=(SocketMonitor&&) noexcept = default;
  SocketMonitor(const SocketMonitor&) = delete;
  SocketMonitor& operator=(const SocketMonitor&) = delete;
  ~SocketMonitor() = default;

  // The reader's socket, to wait on.
  void* handle() const noexcept { return reader_->handle(); }

  // The next queued event (a monitor message, both its frames), without waiting; messages whose
  // first frame is not an event are skipped. Nothing when none is queued: libzmq has then looked
  // at the reader as a read of its ZMQ_EVENTS does, and signals its ZMQ_FD for the next event.
  Result<std::optional<TimedEvent>, ZmqError> receive();

  // Microseconds, and nanoseconds, since the monitor was attached, or since restart_clock().
  std::int64_t elapsed_us() const;
  std::int64_t elapsed_ns() const;
  // Counts the event times from now: for a monitor attached before the socket's set-up, right
  // before the connect.
  void restart_clock() noexcept { started_ = std::chrono::steady_clock::now(); }
  // Counts the event times from `at` where that is later than so far: for a connect that waited
  // before it began, while no event has been reported yet.
  void restart_clock_no_earlier_than(std::chrono::steady_clock::time_point at) noexcept {
    if (at > started_) started_ = at;
  }

  // Ends libzmq's reporting on `observed` (the socket attached to) and closes the reader, as
  // closing `observed` does anyway; this view is not used after it.
  static void stop(ZmqSocket& observed) noexcept;

 private:
  explicit SocketMonitor(ZmqSocket& reader) noexcept;

  ZmqSocket* reader_;
  std::chrono::steady_clock::time_point started_;
};

static_assert(!std::is_copy_constructible_v<SocketMonitor> &&
              std::is_nothrow_move_constructible_v<SocketMonitor>);

}  // namespace curve_probe
