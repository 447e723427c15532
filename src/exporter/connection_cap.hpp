// The connection cap: what the polling thread knows of each connection for it, and which one
// makes room for a newcomer beyond the cap.
#pragma once

#include <chrono>
#include <cstddef>

namespace curve_probe::exporter {

using CapClock = std::chrono::steady_clock;

struct CappedConnection {
  int fd = -1;
  CapClock::time_point since;  // idle since: accepted, or its last answer sent
  bool busy = false;           // a request is under way: its request line has come
  bool over_cap = false;       // no connection could make room for it: its request is answered 503
  bool evicted = false;        // shut down to make room; libmicrohttpd closes it next
  std::size_t served = 0;      // requests answered
};

// Of `connections` (each a CappedConnection& once `project`ed), the one to close for `newcomer`, or
// nullptr: the longest idle goes. One with a request under way, or bytes not read yet
// (`has_unread_bytes`: a request that came in the same burst, which closing would answer with a
// reset), never does; nor does one that has yet to send its first request until `request_timeout`
// has passed (in a burst, the request of a connection just accepted is often still on its way).
// `has_unread_bytes` is asked last, of each one that would otherwise be chosen.
template <class Connections, class Project, class HasUnreadBytes>
CappedConnection* connection_to_close(Connections& connections, Project project,
                                      const CappedConnection& newcomer, CapClock::time_point now,
                                      std::chrono::seconds request_timeout,
                                      HasUnreadBytes&& has_unread_bytes) {
  CappedConnection* chosen = nullptr;
  for (auto& entry : connections) {
    CappedConnection& connection = project(entry);
    if (&connection == &newcomer || connection.busy || connection.evicted || connection.over_cap) {
      continue;
    }
    if (connection.served == 0 && now - connection.since < request_timeout) continue;
    if (chosen != nullptr && chosen->since <= connection.since) continue;
    if (has_unread_bytes(connection.fd)) continue;
    chosen = &connection;
  }
  return chosen;
}

}  // namespace curve_probe::exporter
