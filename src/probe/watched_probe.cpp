// The watched waits: one zmq_poll over the DEALER and the monitor's PAIR socket.
#include "probe/watched_probe.hpp"

#include <zmq.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <utility>

#include "errors/console.hpp"
#include "errors/fatal_stop.hpp"
#include "probe/ledger_status.hpp"
#include "probe/reply_frame.hpp"

namespace curve_probe {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

void take_event(SocketMonitor& monitor, ConnectionDiagnosis& diagnosis,
                const WatchSettings& settings) {
  auto received = monitor.receive();
  if (!received) fatal_stop("receiving a monitor event failed: " + received.error().text());
  if (!received.value()) return;
  diagnosis.observe(*received.value());
  if (settings.on_event) settings.on_event(*received.value());
}

// One wait: polls until the time is up (timeout_ms < 0: without limit), a frame came, or, with
// fail-fast, the diagnosis has settled. Events are taken as they come and the wait goes on.
std::optional<std::string> wait_watched(ZmqSocket& socket, SocketMonitor& monitor,
                                        ConnectionDiagnosis& diagnosis,
                                        const WatchSettings& settings) {
  const std::int64_t timeout_ms = announce_wait(settings.timeout);
  const Clock::time_point started = Clock::now();
  for (;;) {
    // Counted from the start of the wait rather than as a deadline, so that no timeout, however
    // large, overflows the clock. Where long is 32 bits wide, zmq_poll gets the low 32 bits.
    const long left =
        timeout_ms < 0
            ? -1
            : static_cast<long>(std::max<std::int64_t>(0, timeout_ms - ms_since(started)));
    std::array<zmq_pollitem_t, 2> items{
        {{socket.handle(), 0, ZMQ_POLLIN, 0}, {monitor.handle(), 0, ZMQ_POLLIN, 0}}};
    if (zmq_poll(items.data(), static_cast<int>(items.size()), left) == -1) {
      fatal_stop("polling the socket failed: " + ZmqError::last().text());
    }
    // Events first: what the monitor reports happened before the frame it made possible.
    const bool event_came = (items[1].revents & ZMQ_POLLIN) != 0;
    if (event_came) take_event(monitor, diagnosis, settings);
    if ((items[0].revents & ZMQ_POLLIN) != 0) {
      // One frame per wait, as the plain probe does.
      auto frame = socket.receive_frame();
      if (!frame) return std::nullopt;
      auto reply = classify_reply(frame.value());
      if (!reply) {
        print_line("Error " + reply.error() + " was occurred");
        diagnosis.bad_reply_received();
        return std::nullopt;
      }
      const std::int64_t t_us = monitor.elapsed_us();
      diagnosis.reply_received(t_us);
      if (settings.on_reply) settings.on_reply(t_us);
      return std::move(reply).value();
    }
    if (settings.fail_fast && diagnosis.settled()) return std::nullopt;
    // After an event, look again at once: the time may be up, but what is already queued is
    // still taken (a zero timeout polls without waiting and yet sees what is there).
    if (!event_came && timeout_ms >= 0 && ms_since(started) >= timeout_ms) return std::nullopt;
  }
}

}  // namespace

WatchedProbe check_ledger_status_watched(ZmqSocket& socket, SocketMonitor& monitor,
                                         ConnectionDiagnosis& diagnosis,
                                         const WatchSettings& settings) {
  if (auto sent = socket.send_frame(LEDGER_STATUS_REQUEST); !sent) {
    std::string text = sent.error().text();
    print_line("Error " + text + " was occurred");
    diagnosis.send_failed(text);
    return {Err{std::move(text)}, 0};
  }
  print_line(std::string("Successfully sent message: ").append(LEDGER_STATUS_REQUEST));
  WatchedProbe probe{Err{std::string("Cannot connect to remote server")}, 0};
  for (std::int32_t count = 0; count < settings.tries_count; ++count) {
    ++probe.waits;
    if (auto reply = wait_watched(socket, monitor, diagnosis, settings)) {
      print_line("Got reply from validator");
      probe.status = std::move(*reply);
      return probe;
    }
    print_line("Make another try for checking");
    if (settings.fail_fast && diagnosis.settled()) break;
  }
  return probe;
}

}  // namespace curve_probe
