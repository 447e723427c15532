// The probe with the socket monitor beside it: the same request, waits and lines as
// check_ledger_status, while every connection event is fed to the diagnosis as it arrives.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "errors/result.hpp"
#include "probe/diagnosis.hpp"
#include "probe/socket_monitor.hpp"
#include "zmq/zmq_socket.hpp"

namespace curve_probe {

struct WatchSettings {
  std::int64_t timeout = 15;     // seconds per wait, as check_ledger_status takes it
  std::int32_t tries_count = 3;  // waits, as check_ledger_status takes them
  bool fail_fast = false;        // end the waits once the diagnosis has settled
  std::function<void(const TimedEvent&)> on_event;  // each event, when it has been received
  std::function<void(std::int64_t t_us)> on_reply;  // the reply, before "Got reply ..."
};

struct WatchedProbe {
  Result<std::string, std::string> status;  // as check_ledger_status returns it
  std::int32_t waits = 0;                   // how many waits were begun
};

// check_ledger_status, with each wait polling the DEALER `socket` and the PAIR socket of
// `monitor` together: events go to `diagnosis` (and to `on_event`) as they come, without
// lengthening or shortening the wait, and a wait ends early only on a reply or frame, as before,
// or, with `fail_fast`, when the diagnosis settles. Then the current try's lines end as usual
// ("Make another try for checking") and no further wait begins. The reply, a frame that is not
// UTF-8 and a failed send also go to `diagnosis`.
WatchedProbe check_ledger_status_watched(ZmqSocket& socket, SocketMonitor& monitor,
                                         ConnectionDiagnosis& diagnosis,
                                         const WatchSettings& settings);

}  // namespace curve_probe
