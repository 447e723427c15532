// The probe's state machine on its own, without a node: the phase and the watches each start
// leads to, what its deadlines do to its tries, and the look-up that waits to be made again.
#include "probe/engine/probe_run.hpp"

#include <gtest/gtest.h>
#include <zmq.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "free_port.hpp"
#include "hostile_peer.hpp"
#include "isolation.hpp"
#include "node/local_node.hpp"
#include "poll_loop.hpp"
#include "probe/connection/socket_monitor.hpp"
#include "recording_listener.hpp"
#include "required.hpp"
#include "started_node.hpp"

namespace curve_probe {
namespace {

using namespace std::chrono_literals;
using Phase = ProbeRun::Phase;
using TryState = ProbeRun::TryState;
using Calls = std::vector<std::string>;

using Listener = testing::RecordingListener;

ProbeRequest request(std::int64_t timeout, std::int32_t tries, bool diagnose = false) {
  static const node::LocalNode keys = testing::started_node();  // only its key is used
  ProbeRequest made;
  // A port that nothing listens on: libzmq keeps trying it in the background, which none of
  // these tests waits for.
  made.target = {keys.dest(), "127.0.0.1", std::to_string(testing::free_port()), std::nullopt};
  made.settings.timeout = timeout;
  made.settings.tries_count = tries;
  made.settings.diagnose = diagnose;
  return made;
}

TEST(ProbeRun, EachStartLeadsToItsPhaseAndWatches) {
  struct Case {
    const char* name;
    ProbeRequest request;
    Phase phase;
    // Its monitor's socket watched: with `diagnose` or not, a probe under way has one, which
    // reports its connection for the count of what the node sends.
    bool monitor;
    Calls calls;
    std::optional<Reason> reason;  // once ended
    bool deadline;                 // a deadline to wait for
  };
  ProbeRequest bad_key = request(5, 1);
  bad_key.target.dest = "0OIl";  // none of these is a base58 digit
  ProbeRequest bad_port = request(5, 1);
  bad_port.target.zmq_port = "5555x";
  const Calls connected = {"key", "connecting", "connected", "sent"};
  const auto then = [&connected](Calls more) {
    Calls all = connected;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const Case cases[] = {
      {"a try under way", request(5, 1), Phase::Trying, true, then({"try 0"}), {}, true},
      {"with its monitor", request(5, 1, true), Phase::Trying, true, then({"try 0"}), {}, true},
      {"a wait without limit", request(-1, 1), Phase::Trying, true, then({"try 0"}), {}, false},
      {"no tries", request(5, 0), Phase::Ended, false, then({"finished"}), Reason::NoWait, false},
      {"a wait too long to count", request(std::numeric_limits<std::int64_t>::max(), 3),
       Phase::Ended, false, then({"try 0", "finished"}), Reason::InvalidOption, false},
      {"a dest that is no key",
       bad_key,
       Phase::Ended,
       false,
       {"finished"},
       Reason::InvalidKey,
       false},
      {"a port libzmq would misread",
       bad_port,
       Phase::Ended,
       false,
       {"key", "connecting", "connect_failed", "finished"},
       Reason::InvalidAddress,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ZmqContext context = testing::required(ZmqContext::create());
    Listener listener;
    ProbeRun probe(0, c.request, listener);
    EXPECT_EQ(probe.phase(), Phase::Queued);
    EXPECT_EQ(probe.watches().socket, nullptr);
    ASSERT_TRUE(probe.start(context));

    EXPECT_EQ(probe.phase(), c.phase);
    EXPECT_EQ(listener.calls(), c.calls);
    const ProbeRun::Watches watches = probe.watches();
    EXPECT_EQ(watches.socket != nullptr, !probe.ended());
    EXPECT_EQ(watches.monitor != nullptr, c.monitor);
    EXPECT_FALSE(watches.descriptor);
    EXPECT_EQ(probe.next_deadline().has_value(), c.deadline);
    ASSERT_EQ(listener.outcome_of(0) != nullptr, c.reason.has_value());
    if (!c.reason) continue;
    EXPECT_EQ(listener.outcome_of(0)->reason, *c.reason);
    // Bad input is the probe's fault, named by the input; a refused address is not.
    const bool fault = *c.reason == Reason::InvalidKey || *c.reason == Reason::InvalidOption;
    ASSERT_EQ(listener.outcome_of(0)->fault.has_value(), fault);
    if (*c.reason == Reason::InvalidKey) {
      EXPECT_EQ(listener.outcome_of(0)->fault->input, ProbeInput::Dest);
      ASSERT_TRUE(listener.outcome_of(0)->fault->key_error);
      EXPECT_NE(listener.outcome_of(0)->fault->key_error->debug_string().find("base58"),
                std::string::npos);
    } else if (*c.reason == Reason::InvalidOption) {
      EXPECT_EQ(listener.outcome_of(0)->fault->input, ProbeInput::Timeout);
    }
  }
}

TEST(ProbeRun, DeadlinesEndEachTryAndThenTheProbe) {
  struct Case {
    const char* name;
    std::int64_t timeout;
    std::int32_t tries;
    std::optional<std::chrono::milliseconds> limit;
    Calls after_each_deadline;  // the calls each on_deadline at next_deadline() adds, joined
    bool cut_short;
  };
  const Case cases[] = {
      {"tries that do not wait",
       0,
       2,
       std::nullopt,
       {"end 0", "try 1", "|", "end 1", "finished"},
       false},
      {"a time limit before the try's end", 60, 3, 0ms, {"end 0", "finished"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ZmqContext context = testing::required(ZmqContext::create());
    Listener listener;
    ProbeRequest asked = request(c.timeout, c.tries);
    asked.settings.time_limit = c.limit;
    ProbeRun probe(0, asked, listener);
    EXPECT_EQ(probe.try_state(), TryState::NotBegun);
    ASSERT_TRUE(probe.start(context));
    ASSERT_EQ(probe.phase(), Phase::Trying);
    EXPECT_EQ(probe.try_state(), TryState::Open);
    listener.clear_calls();
    // Before its deadline the time changes nothing.
    probe.on_deadline(*probe.next_deadline() - 1ms);
    EXPECT_TRUE(listener.calls().empty());
    Calls seen;
    for (int round = 0; round < 10 && !probe.ended(); ++round) {
      if (!seen.empty()) seen.emplace_back("|");
      listener.clear_calls();
      ASSERT_TRUE(probe.next_deadline());
      probe.on_deadline(*probe.next_deadline());
      const Calls calls = listener.calls();
      seen.insert(seen.end(), calls.begin(), calls.end());
    }
    EXPECT_EQ(seen, c.after_each_deadline);
    EXPECT_EQ(probe.phase(), Phase::Ended);
    EXPECT_EQ(probe.try_state(), TryState::Closed);
    EXPECT_EQ(probe.watches().socket, nullptr);
    EXPECT_FALSE(probe.next_deadline());
    ASSERT_TRUE(listener.outcome_of(0));
    EXPECT_EQ(listener.outcome_of(0)->cut_short, c.cut_short);
  }
}

TEST(ProbeRun, InterruptEndsItAsItStands) {
  struct Case {
    const char* name;
    bool started;
    Calls calls;  // from the interruption on
    TryState tries;
  };
  const Case cases[] = {
      {"queued", false, {"finished"}, TryState::NotBegun},
      {"trying", true, {"end 0", "finished"}, TryState::Closed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ZmqContext context = testing::required(ZmqContext::create());
    Listener listener;
    ProbeRun probe(0, request(60, 1), listener);
    if (c.started) {
      ASSERT_TRUE(probe.start(context));
    }
    listener.clear_calls();
    probe.on_interrupt("SIGTERM");
    EXPECT_EQ(listener.calls(), c.calls);
    EXPECT_EQ(probe.try_state(), c.tries);
    ASSERT_TRUE(listener.outcome_of(0));
    EXPECT_EQ(listener.outcome_of(0)->reason, Reason::Interrupted);
    EXPECT_TRUE(listener.outcome_of(0)->cut_short);
    probe.on_interrupt("SIGTERM");
    EXPECT_EQ(listener.calls(), c.calls) << "ended once";
  }
}

// A peer that answers the greeting with bytes that are not ZeroMQ: the diagnosis asks for a look
// at the wire, which the probe waits on beside its sockets.
TEST(ProbeRun, WantsTheWiresDescriptorExactlyWhileItLooksAtTheWire) {
  const testing::GarbagePeer peer;
  const ZmqContext context = testing::required(ZmqContext::create());
  Listener listener;
  ProbeRequest asked = request(10, 1, true);
  asked.target.zmq_port = std::to_string(peer.port());
  asked.settings.fail_fast = true;
  ProbeRun probe(0, asked, listener);
  ASSERT_TRUE(probe.start(context));
  std::set<Phase> phases;
  std::set<Interest> wire_interests;
  for (int round = 0; round < 10'000 && !probe.ended(); ++round) {
    const ProbeRun::Watches watches = probe.watches();
    phases.insert(probe.phase());
    ASSERT_NE(watches.socket, nullptr);
    ASSERT_NE(watches.monitor, nullptr);
    ASSERT_EQ(watches.descriptor.has_value(), probe.phase() == Phase::CheckingWire);
    std::vector<zmq_pollitem_t> items{{watches.socket, 0, ZMQ_POLLIN, 0},
                                      {watches.monitor, 0, ZMQ_POLLIN, 0}};
    if (watches.descriptor) {
      wire_interests.insert(watches.descriptor->interest);
      items.push_back(
          {nullptr, watches.descriptor->fd,
           watches.descriptor->interest == Interest::Read ? short{ZMQ_POLLIN} : short{ZMQ_POLLOUT},
           0});
    }
    ASSERT_GE(zmq_poll(items.data(), static_cast<int>(items.size()), 10), 0);
    if ((items[1].revents & ZMQ_POLLIN) != 0) probe.on_monitor();
    if (watches.descriptor && items[2].revents != 0) {
      probe.on_descriptor(Readiness{(items[2].revents & ZMQ_POLLIN) != 0,
                                    (items[2].revents & ZMQ_POLLOUT) != 0,
                                    (items[2].revents & ZMQ_POLLERR) != 0});
    }
    if (!probe.ended() && (items[0].revents & ZMQ_POLLIN) != 0) probe.on_socket();
    const auto next = probe.next_deadline();
    if (!probe.ended() && next && *next <= ProbeClock::now()) probe.on_deadline(ProbeClock::now());
  }
  ASSERT_TRUE(probe.ended());
  EXPECT_EQ(phases, (std::set<Phase>{Phase::Trying, Phase::CheckingWire}));
  // The connect is waited for; the peer's bytes may come with it.
  EXPECT_EQ(wire_interests.count(Interest::Write), 1U) << "the connect was not waited for";
  ASSERT_TRUE(listener.outcome_of(0));
  EXPECT_EQ(listener.outcome_of(0)->reason, Reason::NotZeromq);
}

// A label longer than 63 bytes: glibc refuses the name at once, without asking a name server.
const std::string UNRESOLVABLE = std::string(64, 'a') + ".example";

TEST(ProbeRun, NameThatDoesNotResolveIsLookedUpAgainAtItsDeadline) {
  if (auto unavailable = testing::network_namespace_unavailable()) {
    GTEST_SKIP() << "no network namespace of its own: " << *unavailable;
  }
  // In a network namespace of its own (as `unshare -n` makes one), before any thread starts:
  // whatever the look-up asks stays on this machine.
  const std::optional<std::string> isolated = testing::enter_network_namespace(true);
  ASSERT_FALSE(isolated) << *isolated;
  const ZmqContext context = testing::required(ZmqContext::create());
  Listener listener;
  ProbeRequest asked = request(60, 1, true);
  asked.target.zmq_ip = UNRESOLVABLE;
  asked.settings.resolve_names = true;
  ProbeRun probe(0, asked, listener);
  ASSERT_TRUE(probe.start(context));
  // The look-up's answer comes on its descriptor, unless it came during the set-up.
  for (int round = 0; round < testing::MAX_POLL_ROUNDS && probe.phase() == Phase::Resolving;
       ++round) {
    const std::optional<DescriptorWatch> watch = probe.watches().descriptor;
    ASSERT_TRUE(watch);
    EXPECT_EQ(watch->interest, Interest::Read);
    probe.on_descriptor(testing::wait_for(*watch, 1000));
  }
  ASSERT_EQ(probe.phase(), Phase::WaitingToResolve);
  EXPECT_EQ(listener.calls(),
            (Calls{"key", "connecting", "connected", "sent", "try 0", "CONNECT_RETRIED"}));
  EXPECT_FALSE(probe.watches().descriptor);
  ASSERT_TRUE(probe.next_deadline());
  // Once the events have been looked at, the next deadline is the next look-up's, at libzmq's
  // reconnect interval.
  probe.on_deadline(ProbeClock::now());
  ASSERT_EQ(probe.phase(), Phase::WaitingToResolve);
  const ProbeClock::time_point again_at = *probe.next_deadline();
  EXPECT_LE(again_at, ProbeClock::now() + 200ms);
  probe.on_deadline(again_at - 1ms);
  EXPECT_EQ(probe.phase(), Phase::WaitingToResolve);
  probe.on_deadline(again_at);
  ASSERT_EQ(probe.phase(), Phase::Resolving) << "not looked up again";
  ASSERT_TRUE(probe.watches().descriptor);
  EXPECT_EQ(probe.watches().descriptor->interest, Interest::Read);
}

}  // namespace
}  // namespace curve_probe
