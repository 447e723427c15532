// The socket monitor over the libzmq C API.
#include "probe/connection/socket_monitor.hpp"

#include <zmq.h>

#include <array>
#include <cstring>
#include <string_view>
#include <utility>

namespace curve_probe {
namespace {

constexpr std::string_view MONITOR_ENDPOINT_PREFIX = "inproc://curve-probe-monitor-";

constexpr int EINTR_ATTEMPTS = 100;

constexpr std::size_t EVENT_FRAME_SIZE = sizeof(std::uint16_t) + sizeof(std::uint32_t);

struct EventName {
  std::uint16_t event;
  const char* name;
};

constexpr std::array<EventName, 15> EVENT_NAMES{{
    {ZMQ_EVENT_CONNECTED, "CONNECTED"},
    {ZMQ_EVENT_CONNECT_DELAYED, "CONNECT_DELAYED"},
    {ZMQ_EVENT_CONNECT_RETRIED, "CONNECT_RETRIED"},
    {ZMQ_EVENT_LISTENING, "LISTENING"},
    {ZMQ_EVENT_BIND_FAILED, "BIND_FAILED"},
    {ZMQ_EVENT_ACCEPTED, "ACCEPTED"},
    {ZMQ_EVENT_ACCEPT_FAILED, "ACCEPT_FAILED"},
    {ZMQ_EVENT_CLOSED, "CLOSED"},
    {ZMQ_EVENT_CLOSE_FAILED, "CLOSE_FAILED"},
    {ZMQ_EVENT_DISCONNECTED, "DISCONNECTED"},
    {ZMQ_EVENT_MONITOR_STOPPED, "MONITOR_STOPPED"},
    {ZMQ_EVENT_HANDSHAKE_FAILED_NO_DETAIL, "HANDSHAKE_FAILED_NO_DETAIL"},
    {ZMQ_EVENT_HANDSHAKE_SUCCEEDED, "HANDSHAKE_SUCCEEDED"},
    {ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL, "HANDSHAKE_FAILED_PROTOCOL"},
    {ZMQ_EVENT_HANDSHAKE_FAILED_AUTH, "HANDSHAKE_FAILED_AUTH"},
}};

}  // namespace

std::string event_name(std::uint16_t event) {
  for (const EventName& known : EVENT_NAMES) {
    if (known.event == event) return known.name;
  }
  constexpr const char* HEX = "0123456789abcdef";
  std::string name = "UNKNOWN_0x";
  // Unsigned before the shift: the promoted int would do, but with -fsanitize=undefined g++ no
  // longer sees that it is never negative.
  const unsigned bits = event;
  for (int shift = 12; shift >= 0; shift -= 4) {
    name.push_back(HEX[(bits >> static_cast<unsigned>(shift)) & 0xFU]);
  }
  return name;
}

std::optional<MonitorEvent> decode_event_frame(std::span<const std::uint8_t> frame) {
  if (frame.size() != EVENT_FRAME_SIZE) return std::nullopt;
  MonitorEvent decoded;
  std::memcpy(&decoded.event, frame.data(), sizeof decoded.event);
  std::memcpy(&decoded.value, frame.data() + sizeof decoded.event, sizeof decoded.value);
  return decoded;
}

Result<SocketMonitor, ZmqError> SocketMonitor::attach(ZmqSocket& observed, std::uint64_t tag,
                                                      int events) {
  const std::string endpoint = std::string(MONITOR_ENDPOINT_PREFIX) + std::to_string(tag);
  auto reader = observed.open_monitor(endpoint, events);
  if (!reader) return Err{reader.error()};
  return SocketMonitor(*reader.value());
}

void SocketMonitor::stop(ZmqSocket& observed) noexcept { observed.close_monitor(); }

SocketMonitor::SocketMonitor(ZmqSocket& reader) noexcept
    : reader_(&reader), started_(std::chrono::steady_clock::now()) {}

Result<std::optional<TimedEvent>, ZmqError> SocketMonitor::receive() {
  // Without waiting, where a look at ZMQ_EVENTS first would cost a second trip through the
  // reader's mailbox (a poll(2) and libzmq's fork check) for every message.
  int interrupted = 0;
  for (;;) {
    auto first = reader_->receive(ZMQ_DONTWAIT);
    if (!first) {
      if (first.error().kind() == ZmqErrorKind::Eagain) return std::optional<TimedEvent>{};
      // A signal during the look at the reader's mailbox: the look is made again, so that what
      // it would have found is not left unsignalled.
      if (first.error().kind() == ZmqErrorKind::Eintr && ++interrupted < EINTR_ATTEMPTS) continue;
      return Err{std::move(first).error()};
    }
    const std::int64_t t_ns = elapsed_ns();
    // Every monitor message of libzmq 4.3 has two frames, which arrive together; the second, the
    // endpoint, is the one the probe connected to and says nothing new.
    if (auto endpoint = reader_->receive(ZMQ_DONTWAIT); !endpoint) {
      return Err{std::move(endpoint).error()};
    }
    if (const auto event = decode_event_frame(first.value().bytes())) {
      return std::optional<TimedEvent>(TimedEvent::at(t_ns, *event));
    }
  }
}

std::int64_t SocketMonitor::elapsed_us() const {
  constexpr std::int64_t NS_PER_US = 1000;
  return elapsed_ns() / NS_PER_US;
}

std::int64_t SocketMonitor::elapsed_ns() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                              started_)
      .count();
}

}  // namespace curve_probe
