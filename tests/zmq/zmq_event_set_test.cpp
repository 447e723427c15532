// The event set: a socket is reported when libzmq signals it and ZMQ_EVENTS tells the rest, a
// plain descriptor as long as it is ready, and nothing once removed or closed.
#include "zmq/zmq_event_set.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zmq.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "required.hpp"
#include "zmq/zmq_socket.hpp"

namespace curve_probe {
namespace {

// Generous: what is coming arrives long before this on any machine.
constexpr long ARRIVAL_MS = 10'000;

ZmqEventSet new_set() {
  auto set = ZmqEventSet::create();
  if (!set) ADD_FAILURE() << set.error().text();
  return std::move(set).value();
}

std::vector<ReadyKey> wait_on(ZmqEventSet& set, long timeout_ms) {
  auto ready = set.wait(timeout_ms);
  if (!ready) {
    ADD_FAILURE() << ready.error().text();
    return {};
  }
  return {ready.value().begin(), ready.value().end()};
}

short input_of(const ZmqSocket& socket) {
  const auto events = ZmqEventSet::events_of(socket.handle());
  EXPECT_TRUE(events);
  return static_cast<short>(events ? events.value() & ZMQ_POLLIN : 0);
}

// Two ends of an inproc PAIR: what one sends, the other receives.
struct Pair {
  ZmqContext context = testing::required(ZmqContext::create());
  ZmqSocket receiver = make(ZMQ_PAIR);
  ZmqSocket sender = make(ZMQ_PAIR);
  Pair() {
    EXPECT_TRUE(receiver.bind("inproc://event-set-test"));
    EXPECT_TRUE(sender.connect("inproc://event-set-test"));
  }
  ZmqSocket make(int type) const {
    auto socket = ZmqSocket::create(context, type);
    EXPECT_TRUE(socket);
    (void)socket.value().set_int_option(ZMQ_LINGER, 0);
    return std::move(socket).value();
  }
};

TEST(ZmqEventSet, ReportsASocketWhenSignalledAndAgainOnlyAfterItsEventsWereRead) {
  Pair pair;
  ZmqEventSet set = new_set();
  ASSERT_TRUE(set.add_socket(pair.receiver.handle(), 7));
  // Whatever the connect left signalled, read away.
  (void)wait_on(set, 0);
  EXPECT_EQ(input_of(pair.receiver), 0);
  EXPECT_TRUE(wait_on(set, 0).empty());

  ASSERT_TRUE(pair.sender.send_frame("one"));
  ASSERT_TRUE(pair.sender.send_frame("two"));
  const auto ready = wait_on(set, ARRIVAL_MS);
  ASSERT_EQ(ready.size(), 1U);
  EXPECT_EQ(ready[0].key, 7U);
  EXPECT_EQ(input_of(pair.receiver), ZMQ_POLLIN);

  // The second message raises no signal of its own: only ZMQ_EVENTS shows it is there.
  ASSERT_TRUE(pair.receiver.receive(ZMQ_DONTWAIT));
  EXPECT_TRUE(wait_on(set, 0).empty());
  EXPECT_EQ(input_of(pair.receiver), ZMQ_POLLIN);
  ASSERT_TRUE(pair.receiver.receive(ZMQ_DONTWAIT));
  EXPECT_EQ(input_of(pair.receiver), 0);

  // Once ZMQ_EVENTS has been read dry, the next message is reported again.
  ASSERT_TRUE(pair.sender.send_frame("three"));
  const auto again = wait_on(set, ARRIVAL_MS);
  ASSERT_EQ(again.size(), 1U);
  EXPECT_EQ(again[0].key, 7U);
  EXPECT_EQ(input_of(pair.receiver), ZMQ_POLLIN);
}

TEST(ZmqEventSet, ReportsAPlainDescriptorForAsLongAsItIsReady) {
  std::array<int, 2> ends{};
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()), 0);
  ZmqEventSet set = new_set();
  ASSERT_TRUE(set.watch(ends[0], ZMQ_POLLIN, 1));
  EXPECT_TRUE(wait_on(set, 0).empty());

  ASSERT_EQ(write(ends[1], "x", 1), 1);
  for (int look = 0; look < 2; ++look) {
    SCOPED_TRACE(look);
    const auto ready = wait_on(set, ARRIVAL_MS);
    ASSERT_EQ(ready.size(), 1U);
    EXPECT_EQ(ready[0].key, 1U);
    EXPECT_EQ(ready[0].revents, ZMQ_POLLIN);
  }

  // Watched again: other events, another key.
  ASSERT_TRUE(set.watch(ends[0], ZMQ_POLLIN | ZMQ_POLLOUT, 2));
  const auto both = wait_on(set, 0);
  ASSERT_EQ(both.size(), 1U);
  EXPECT_EQ(both[0].key, 2U);
  EXPECT_EQ(both[0].revents, ZMQ_POLLIN | ZMQ_POLLOUT);

  // The peer gone: a hang-up counts as an error, as with zmq_poll.
  close(ends[1]);
  const auto hung_up = wait_on(set, 0);
  ASSERT_EQ(hung_up.size(), 1U);
  EXPECT_NE(hung_up[0].revents & ZMQ_POLLERR, 0);

  set.remove(ends[0]);
  EXPECT_TRUE(wait_on(set, 0).empty());
  set.remove(ends[0]);  // not watched any more: no error
  close(ends[0]);
  set.remove(ends[0]);  // closed: no error
}

TEST(ZmqEventSet, TakesMoreReadyThanOneWaitHoldsOverSeveralWaits) {
  constexpr std::size_t COUNT = 300;
  std::vector<std::array<int, 2>> pairs(COUNT);
  ZmqEventSet set = new_set();
  for (std::size_t i = 0; i < COUNT; ++i) {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pairs[i].data()), 0);
    ASSERT_EQ(write(pairs[i][1], "x", 1), 1);
    ASSERT_TRUE(set.watch(pairs[i][0], ZMQ_POLLIN, i));
  }
  std::vector<bool> seen(COUNT, false);
  std::size_t waits = 0;
  for (std::size_t left = COUNT; left > 0 && waits < COUNT; ++waits) {
    for (const ReadyKey& ready : wait_on(set, ARRIVAL_MS)) {
      ASSERT_LT(ready.key, COUNT);
      if (seen[ready.key]) continue;
      seen[ready.key] = true;
      set.remove(pairs[ready.key][0]);
      --left;
    }
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), static_cast<std::ptrdiff_t>(COUNT));
  EXPECT_GT(waits, 1U);
  for (const auto& ends : pairs) {
    close(ends[0]);
    close(ends[1]);
  }
}

TEST(ZmqEventSet, WaitEndsAtItsTimeOutWithNothing) {
  ZmqEventSet set = new_set();
  EXPECT_TRUE(wait_on(set, 0).empty());
  EXPECT_TRUE(wait_on(set, 20).empty());
}

}  // namespace
}  // namespace curve_probe
