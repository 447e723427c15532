// Which connection makes room at the cap, without sockets: the longest idle, never one busy, one
// with bytes waiting, or one yet to send its first request within the request time-out.
#include "exporter/connection_cap.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace curve_probe::exporter {
namespace {

using namespace std::chrono_literals;

// `chosen` is an index into `connections`; nullopt means that no connection may be closed.
struct Case {
  const char* what;
  std::vector<CappedConnection> connections;  // the newcomer last
  std::optional<std::size_t> chosen;
};

TEST(ConnectionCap, TheLongestIdleMakesRoomAndNoOtherKind) {
  // Ages and the call under test share this one instant, so an idle time of 50 s is exactly 50 s
  // however slowly the test runs.
  const CapClock::time_point now = CapClock::now();
  // With `served` at 1, the wait for a first request plays no part unless a row resets it to 0.
  const auto idle = [now](std::chrono::seconds for_how_long, int fd = 0) {
    CappedConnection connection;
    connection.fd = fd;
    connection.since = now - for_how_long;
    connection.served = 1;
    return connection;
  };
  const CappedConnection newcomer = idle(0s, 99);
  auto with = [](CappedConnection connection, auto change) {
    change(connection);
    return connection;
  };
  // Where a row bars a connection, that one has idled longest, so ignoring the rule would pick
  // index 0. With the 10 s time-out passed below, an unserved connection is spared at 5 s and
  // chosen at 11 s.
  const Case cases[] = {
      {"the longest idle", {idle(5s), idle(50s), idle(20s), newcomer}, 1},
      {"never the newcomer", {newcomer}, std::nullopt},
      {"not one busy", {with(idle(50s), [](auto& c) { c.busy = true; }), idle(5s), newcomer}, 1},
      {"not one going already",
       {with(idle(50s), [](auto& c) { c.evicted = true; }), newcomer},
       std::nullopt},
      {"not one over the cap itself",
       {with(idle(50s), [](auto& c) { c.over_cap = true; }), newcomer},
       std::nullopt},
      {"a first request still to come within the time-out",
       {with(idle(5s), [](auto& c) { c.served = 0; }), newcomer},
       std::nullopt},
      {"a first request late past it",
       {with(idle(11s), [](auto& c) { c.served = 0; }), newcomer},
       0},
      {"not one with bytes waiting", {idle(50s, 7), idle(5s), newcomer}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The row is const while the accessor hands out mutable references; the expected address must
    // also be taken from this same copy.
    std::vector<CappedConnection> connections = c.connections;
    // Descriptor 7 alone reports waiting bytes, which rules out the 50 s connection in the last
    // row.
    const CappedConnection* chosen = connection_to_close(
        connections, [](CappedConnection& each) -> CappedConnection& { return each; },
        connections.back(), now, 10s, [](int fd) { return fd == 7; });
    if (c.chosen) {
      EXPECT_EQ(chosen, &connections[*c.chosen]);
    } else {
      EXPECT_EQ(chosen, nullptr);
    }
  }
}

}  // namespace
}  // namespace curve_probe::exporter
