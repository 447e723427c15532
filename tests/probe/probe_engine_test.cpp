// The engine runs many probes on one thread: each ends on its own time, in the order of what
// happens to it, and no probe's wait holds up another.
#include "probe/engine/probe_engine.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "free_port.hpp"
#include "hostile_peer.hpp"
#include "isolation.hpp"
#include "no_files_left.hpp"
#include "node/local_node.hpp"
#include "probe/engine/forwarding_listener.hpp"
#include "probe/engine/probe_run.hpp"
#include "recording_listener.hpp"
#include "required.hpp"
#include "started_node.hpp"
#include "wait_until.hpp"

namespace curve_probe {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using Recorder = testing::RecordingListener;
using Events = Recorder::Events;

node::NodeConfig in_mode(node::ReplyMode mode, std::chrono::milliseconds delay = {}) {
  node::NodeConfig config;
  config.mode = mode;
  config.delay = delay;
  return config;
}

// A well-formed key of no node, for probes that never get as far as a connection.
const std::string NO_NODE_DEST = "AKnL4NNf3DGWZJS6cPknBuEGnVsV4A4m5tgebLHaRSZ9";

ProbeRequest request_to(const std::string& dest, std::uint16_t port, std::int64_t timeout,
                        std::int32_t tries, bool diagnose = true) {
  ProbeRequest request;
  request.target = {dest, "127.0.0.1", std::to_string(port), std::nullopt};
  request.settings.timeout = timeout;
  request.settings.tries_count = tries;
  request.settings.diagnose = diagnose;
  request.settings.fail_fast = diagnose;  // a refusal settles in three attempts
  return request;
}

// Runs one probe started outside an engine to its end, as the engine would: a poll on what it
// wants watched, then its entry points in their order.
void drive_to_end(ProbeRun& probe) {
  // At most 10,000 rounds of up to 10 ms each, so a probe that never ends fails the test after
  // about 100 s of waiting instead of hanging it. What to watch is asked anew each round, as it
  // changes while the probe moves on.
  for (int round = 0; round < 10'000 && !probe.ended(); ++round) {
    const ProbeRun::Watches watches = probe.watches();
    // The positions matter below: the socket is always item 0, the monitor is item 1 when there is
    // one, and the descriptor, when there is one, comes last whether or not a monitor precedes it.
    std::vector<zmq_pollitem_t> items{{watches.socket, 0, ZMQ_POLLIN, 0}};
    if (watches.monitor != nullptr) items.push_back({watches.monitor, 0, ZMQ_POLLIN, 0});
    if (watches.descriptor) {
      items.push_back(
          {nullptr, watches.descriptor->fd,
           watches.descriptor->interest == Interest::Read ? short{ZMQ_POLLIN} : short{ZMQ_POLLOUT},
           0});
    }
    // The short time-out lets the deadline check below run even when nothing arrives.
    ASSERT_GE(zmq_poll(items.data(), static_cast<int>(items.size()), 10), 0);
    // The monitor goes before the socket, so that when both are ready in one round the
    // connection's events are reported ahead of the reply they led to.
    if (watches.monitor != nullptr && (items[1].revents & ZMQ_POLLIN) != 0) probe.on_monitor();
    if (watches.descriptor && items.back().revents != 0) {
      const short revents = items.back().revents;
      probe.on_descriptor(Readiness{(revents & ZMQ_POLLIN) != 0, (revents & ZMQ_POLLOUT) != 0,
                                    (revents & ZMQ_POLLERR) != 0});
    }
    // The calls above may have ended the probe, and then its socket must not be read any more.
    if (!probe.ended() && (items[0].revents & ZMQ_POLLIN) != 0) probe.on_socket();
    // Asked only after the handlers, which may have started a new try or ended the probe and so
    // changed the deadline.
    const auto next = probe.next_deadline();
    if (next && *next <= Clock::now()) probe.on_deadline(Clock::now());
  }
  ASSERT_TRUE(probe.ended());
}

class ThreeNodes : public ::testing::Test {
 protected:
  void add_all(ProbeEngine& engine, Recorder& recorder, std::int64_t timeout) {
    answering_ = engine.add(request_to(answering_node_.dest(), answering_node_.port(), timeout, 1),
                            recorder);
    silent_ =
        engine.add(request_to(silent_node_.dest(), silent_node_.port(), timeout, 1), recorder);
    refused_ =
        engine.add(request_to(answering_node_.dest(), closed_port_.port, timeout, 1), recorder);
  }

  node::LocalNode answering_node_ = testing::started_node();
  node::LocalNode silent_node_ = testing::started_node(in_mode(node::ReplyMode::Silent));
  testing::ClosedPort closed_port_ = testing::hold_closed_port();
  ProbeId answering_ = 0, silent_ = 0, refused_ = 0;
};

TEST_F(ThreeNodes, RunAtOnceEachEndsOnItsOwnTime) {
  ProbeEngine engine;
  Recorder recorder;
  add_all(engine, recorder, 2);
  const Clock::time_point started = Clock::now();
  ASSERT_TRUE(engine.run());
  const double took_s = std::chrono::duration<double>(Clock::now() - started).count();

  EXPECT_EQ(recorder.outcomes.at(answering_).reason, Reason::Ok);
  EXPECT_EQ(recorder.outcomes.at(silent_).reason, Reason::NoReply);
  EXPECT_EQ(recorder.outcomes.at(refused_).reason, Reason::Refused);
  EXPECT_EQ(recorder.finish_order().back(), silent_) << "the silent node's wait is the longest";
  EXPECT_LT(recorder.time_of(answering_, "finished"), 1.5) << "not held up by the silent wait";
  EXPECT_GE(recorder.time_of(silent_, "end 0"), 2.0) << "a try never ends before its deadline";
  EXPECT_LT(took_s, 3.9) << "the waits run side by side, not one after another";
}

TEST_F(ThreeNodes, OneAtATimeRunsThemInTurn) {
  ProbeEngine engine(EngineOptions{1, 1});
  Recorder recorder;
  add_all(engine, recorder, 1);
  ASSERT_TRUE(engine.run());

  EXPECT_EQ(recorder.finish_order(), (std::vector<ProbeId>{answering_, silent_, refused_}));
  EXPECT_GE(recorder.time_of(silent_, "connecting"), recorder.time_of(answering_, "finished"));
  EXPECT_GE(recorder.time_of(refused_, "connecting"), recorder.time_of(silent_, "finished"));
  EXPECT_GE(recorder.time_of(refused_, "connecting"), 1.0) << "waited for the silent one's try";
}

TEST(ProbeEngine, EachProbeReportsToItsOwnListener) {
  const node::LocalNode node = testing::started_node();
  ProbeEngine engine;
  Recorder first;
  Recorder second;
  const ProbeId answered = engine.add(request_to(node.dest(), node.port(), 10, 1), first);
  const testing::ClosedPort closed = testing::hold_closed_port();
  const ProbeId refused = engine.add(request_to(node.dest(), closed.port, 10, 1), second);
  ASSERT_TRUE(engine.run());
  for (const auto& [listener, id] : {std::pair{&first, answered}, std::pair{&second, refused}}) {
    SCOPED_TRACE(id);
    ASSERT_FALSE(listener->entries.empty());
    for (const Recorder::Entry& entry : listener->entries) EXPECT_EQ(entry.id, id) << entry.what;
    EXPECT_EQ(listener->outcomes.size(), 1U);
  }
  EXPECT_EQ(first.outcomes.at(answered).reason, Reason::Ok);
  EXPECT_EQ(second.outcomes.at(refused).reason, Reason::Refused);
}

TEST(ProbeEngine, TryEndsAtItsDeadlineWhileAnotherProbeIsBusy) {
  const node::LocalNode silent = testing::started_node(in_mode(node::ReplyMode::Silent));
  const node::LocalNode late =
      testing::started_node(in_mode(node::ReplyMode::Delayed, std::chrono::milliseconds(3000)));
  ProbeEngine engine;
  Recorder recorder;
  const ProbeId waiting = engine.add(request_to(silent.dest(), silent.port(), 1, 2), recorder);
  const ProbeId answered = engine.add(request_to(late.dest(), late.port(), 5, 1), recorder);
  ASSERT_TRUE(engine.run());

  EXPECT_EQ(recorder.outcomes.at(answered).reason, Reason::Ok);
  const double first = recorder.time_of(waiting, "end 0");
  const double second = recorder.time_of(waiting, "end 1");
  EXPECT_GE(first, 1.0);
  EXPECT_LT(first, 2.5) << "the try waited for the other probe's late reply";
  EXPECT_GE(second - first, 1.0);
  EXPECT_LT(recorder.time_of(waiting, "finished"), recorder.time_of(answered, "reply"));
}

// Each probe is looked at when something came for it, not on every round: a frame already queued
// when the first try took its own, or replies that come in all at once, must not be missed.
TEST(ProbeEngine, TheNextTryTakesAFrameThatCameWithTheFirst) {
  const node::LocalNode node =
      testing::started_node(in_mode(node::ReplyMode::TwoFramesFirstInvalid));
  ProbeEngine engine;
  Recorder recorder;
  const ProbeId id = engine.add(request_to(node.dest(), node.port(), 20, 2), recorder);
  ASSERT_TRUE(engine.run());
  const ProbeOutcome& outcome = recorder.outcomes.at(id);
  EXPECT_TRUE(outcome.replied);
  EXPECT_EQ(outcome.tries, 2);
  EXPECT_LT(recorder.time_of(id, "finished"), 10.0) << "the second try waited for its deadline";
}

TEST(ProbeEngine, ManyAtOnceEachEndsWithItsReply) {
  constexpr std::size_t PROBES = 150;
  const node::LocalNode first = testing::started_node();
  const node::LocalNode second = testing::started_node();
  ProbeEngine engine(EngineOptions{PROBES, 2});
  Recorder recorder;
  for (std::size_t i = 0; i < PROBES; ++i) {
    const node::LocalNode& node = i % 2 == 0 ? first : second;
    engine.add(request_to(node.dest(), node.port(), 60, 1), recorder);
  }
  const Clock::time_point started = Clock::now();
  ASSERT_TRUE(engine.run());
  const double took_s = std::chrono::duration<double>(Clock::now() - started).count();
  ASSERT_EQ(recorder.outcomes.size(), PROBES);
  for (const auto& [id, outcome] : recorder.outcomes) {
    SCOPED_TRACE(id);
    EXPECT_EQ(outcome.reason, Reason::Ok);
  }
  EXPECT_LT(took_s, 30.0) << "a reply was left waiting for its try's deadline";
  EXPECT_EQ(first.request_count() + second.request_count(), PROBES);
}

// With libzmq's sockets all taken (the sockets of ended probes count until libzmq has reaped
// them), a probe does not fail: it reports nothing and starts once there is room.
TEST(ProbeRun, WaitsForRoomForItsSocketsReportingNothing) {
  const node::LocalNode node = testing::started_node();
  const ZmqContext context = testing::required(ZmqContext::create());
  ASSERT_TRUE(context.set_option(ZMQ_MAX_SOCKETS, static_cast<int>(SOCKETS_PER_PROBE) + 1));
  std::vector<ZmqSocket> taken;
  for (int i = 0; i < 2; ++i) {
    auto socket = ZmqSocket::create(context, ZMQ_PAIR);
    ASSERT_TRUE(socket);
    taken.push_back(std::move(socket).value());
  }
  Recorder recorder;
  ProbeRun probe(0, request_to(node.dest(), node.port(), 10, 1), recorder);
  EXPECT_FALSE(probe.start(context));
  EXPECT_TRUE(recorder.entries.empty());
  EXPECT_FALSE(probe.ended());

  taken.clear();
  // Generous: libzmq reaps closed sockets within milliseconds.
  ASSERT_TRUE(testing::wait_until([&] { return probe.start(context); }, 5s, 10ms))
      << "no room even with the other sockets closed";
  drive_to_end(probe);
  EXPECT_EQ(recorder.outcomes.at(0).reason, Reason::Ok);
  EXPECT_EQ(recorder.calls_of(0).front(), "key");
}

// Where nothing is about to free a descriptor, a probe without a time limit would wait for room
// for ever: it ends at once, as a failure of the step that found none; one with a time limit
// waits on within it, as room may come from elsewhere in the process.
TEST(ProbeRun, GivesUpOnRoomAtOnceOnlyWithoutATimeLimit) {
  const int most_sockets = static_cast<int>(SOCKETS_PER_PROBE) + 1;
  struct Case {
    int taken;  // of the context's sockets, before the probe
    ProbeStep failed;
  };
  for (const Case& c : {Case{most_sockets, ProbeStep::CreatingSocket},
                        Case{most_sockets - 2, ProbeStep::AttachingMonitor}}) {
    SCOPED_TRACE(c.taken);
    const ZmqContext context = testing::required(ZmqContext::create());
    ASSERT_TRUE(context.set_option(ZMQ_MAX_SOCKETS, most_sockets));
    std::vector<ZmqSocket> taken;
    for (int i = 0; i < c.taken; ++i) {
      auto socket = ZmqSocket::create(context, ZMQ_PAIR);
      ASSERT_TRUE(socket);
      taken.push_back(std::move(socket).value());
    }
    Recorder recorder;
    ProbeRun unbounded(0, request_to(NO_NODE_DEST, 1, 10, 1), recorder);
    ASSERT_FALSE(unbounded.start(context));
    EXPECT_TRUE(unbounded.give_up_without_room());
    EXPECT_TRUE(unbounded.ended());
    EXPECT_EQ(recorder.calls_of(0), std::vector<std::string>{"finished"});
    const ProbeOutcome& outcome = recorder.outcomes.at(0);
    EXPECT_EQ(outcome.reason, Reason::InternalError);
    ASSERT_TRUE(outcome.fault);
    EXPECT_EQ(outcome.fault->step, c.failed);
    EXPECT_EQ(outcome.fault->error_text, "Too many open files");
    EXPECT_FALSE(outcome.facts.descriptor_shortage) << "worded as the step's failure";

    // The first probe's closed socket may still await the reaper: its step is not looked at.
    ProbeRequest limited = request_to(NO_NODE_DEST, 1, 10, 1);
    limited.settings.time_limit = 10s;
    ProbeRun bounded(1, std::move(limited), recorder);
    ASSERT_FALSE(bounded.start(context));
    EXPECT_FALSE(bounded.give_up_without_room());
    EXPECT_FALSE(bounded.ended());
    EXPECT_TRUE(recorder.calls_of(1).empty());
    bounded.on_interrupt("the end of the test");
  }
}

TEST(ProbeEngine, ListenerSeesEachStepInOrder) {
  const node::LocalNode node = testing::started_node();
  ProbeEngine engine;
  Recorder recorder;
  const ProbeId id = engine.add(request_to(node.dest(), node.port(), 10, 3), recorder);
  ASSERT_TRUE(engine.run());
  const std::vector<std::string> expected = {"key",   "connecting",    "connected",
                                             "sent",  "try 0",         "event",
                                             "reply", "end 0 replied", "finished"};
  EXPECT_EQ(recorder.calls_of(id, Events::Folded), expected);
  const ProbeOutcome& outcome = recorder.outcomes.at(id);
  EXPECT_TRUE(outcome.replied);
  EXPECT_EQ(outcome.tries, 1);
  ASSERT_TRUE(outcome.timings.tcp_connect_us && outcome.timings.handshake_us &&
              outcome.timings.reply_us);
  EXPECT_LE(*outcome.timings.tcp_connect_us, *outcome.timings.handshake_us);
  EXPECT_LE(*outcome.timings.handshake_us, *outcome.timings.reply_us);
}

TEST(ProbeEngine, NoTriesSendsAndEndsWithoutWaiting) {
  const node::LocalNode node = testing::started_node(in_mode(node::ReplyMode::Silent));
  for (const std::int32_t tries : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
    SCOPED_TRACE(tries);
    ProbeEngine engine;
    Recorder recorder;
    const ProbeId id = engine.add(request_to(node.dest(), node.port(), 15, tries, false), recorder);
    ASSERT_TRUE(engine.run());
    EXPECT_EQ(recorder.calls_of(id),
              (std::vector<std::string>{"key", "connecting", "connected", "sent", "finished"}));
    EXPECT_EQ(recorder.outcomes.at(id).tries, 0);
    EXPECT_EQ(recorder.outcomes.at(id).reason, Reason::NoWait);
    EXPECT_FALSE(recorder.outcomes.at(id).send_error);
  }
}

TEST(ProbeEngine, WaitTooLongToCountIsABadOptionRightAfterItsTryBegins) {
  const node::LocalNode node = testing::started_node(in_mode(node::ReplyMode::Silent));
  ProbeEngine engine;
  Recorder recorder;
  const ProbeId id = engine.add(
      request_to(node.dest(), node.port(), std::numeric_limits<std::int64_t>::max(), 3), recorder);
  ASSERT_TRUE(engine.run());
  EXPECT_EQ(recorder.calls_of(id), (std::vector<std::string>{"key", "connecting", "connected",
                                                             "sent", "try 0", "finished"}));
  const ProbeOutcome& outcome = recorder.outcomes.at(id);
  ASSERT_TRUE(outcome.fault);
  EXPECT_EQ(outcome.fault->reason, Reason::InvalidOption);
  EXPECT_EQ(outcome.fault->input, ProbeInput::Timeout);
  EXPECT_EQ(outcome.reason, Reason::InvalidOption);
  EXPECT_EQ(outcome.tries, 1);
}

// A call of the engine's own that fails leaves it unusable: the step says so, every later one
// too, for the front end to stop on; the probes are let be, to be interrupted as they stand.
TEST(ProbeEngine, AFailedCallOfItsOwnIsTheStepsErrorFromThenOn) {
  const node::LocalNode node = testing::started_node(in_mode(node::ReplyMode::Silent));
  ProbeEngine engine(EngineOptions{1, 1});
  Recorder recorder;
  const ProbeId id = engine.add(request_to(node.dest(), node.port(), 30, 1), recorder);
  constexpr int NO_SUCH_DESCRIPTOR = 1'000'000;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const auto stepped = engine.step(NO_SUCH_DESCRIPTOR, 0);
    ASSERT_FALSE(stepped);
    EXPECT_EQ(stepped.error().step, EngineStep::WatchingWakeUp);
    EXPECT_EQ(stepped.error().cause, "epoll_ctl: Bad file descriptor");
  }
  EXPECT_EQ(engine.unfinished(), 1U);
  engine.interrupt("the end of the test");
  EXPECT_EQ(recorder.outcomes.at(id).reason, Reason::Interrupted);
}

// A context libzmq cannot make (no descriptor left for its mailbox) is the engine's error at its
// first step, which says so, not a probe that fails later for a reason of its own.
TEST(ProbeEngine, AContextThatCannotBeMadeIsTheFirstStepsError) {
  std::optional<ProbeEngine> engine;
  {
    // No other libzmq context may live meanwhile: the limit is the process's, and libzmq stops
    // the process where one of its threads finds no descriptor.
    const testing::NoFilesLeft no_files;
    if (!no_files.in_force()) GTEST_SKIP() << "the open-files limit cannot be lowered here";
    engine.emplace(EngineOptions{1, 1});
  }
  const node::LocalNode node = testing::started_node();
  Recorder recorder;
  const ProbeId id = engine->add(request_to(node.dest(), node.port(), 30, 1), recorder);
  const auto stepped = engine->step(-1, 0);
  ASSERT_FALSE(stepped);
  EXPECT_EQ(stepped.error().step, EngineStep::CreatingContext);
  EXPECT_EQ(stepped.error().cause, "Too many open files");
  engine->interrupt("the end of the test");
  EXPECT_EQ(recorder.outcomes.at(id).reason, Reason::Interrupted);
}

// A probe that finds no descriptor for its sockets, in an engine where no probe is open and none
// closed its sockets of late: nothing will free one, and it ends at once with the fault of the
// step, as the single run stops on it. Where a probe closed its sockets just now, libzmq's reaper
// may yet free theirs: it waits, and starts once there is room. Either way without a node: no
// thread of libzmq's may need a descriptor while none is left (see above).
TEST(ProbeEngine, AProbeWithNoRoomWaitsOnlyWhileDescriptorsMayBeFreed) {
  if (testing::SANITIZERS_NEED_DESCRIPTORS) {
    GTEST_SKIP() << "the sanitizers' checks need descriptors of their own";
  }
  {
    ProbeEngine engine(EngineOptions{1, 1});
    Recorder recorder;
    const ProbeId id = engine.add(request_to(NO_NODE_DEST, 1, 30, 1), recorder);
    {
      const testing::NoFilesLeft no_files;
      if (!no_files.in_force()) GTEST_SKIP() << "the open-files limit cannot be lowered here";
      ASSERT_TRUE(engine.step(-1, 0));
    }
    EXPECT_EQ(engine.unfinished(), 0U);
    ASSERT_EQ(recorder.outcomes.count(id), 1U) << "left waiting for room that cannot come";
    const ProbeOutcome& outcome = recorder.outcomes.at(id);
    EXPECT_EQ(outcome.reason, Reason::InternalError);
    ASSERT_TRUE(outcome.fault);
    EXPECT_EQ(outcome.fault->step, ProbeStep::CreatingSocket);
    EXPECT_EQ(outcome.fault->error_text, "Too many open files");
  }
  ProbeEngine engine(EngineOptions{1, 1});
  Recorder recorder;
  // What the process holds as a probe reports its end: its sockets are still open then.
  struct CountingAtEnd final : ForwardingListener {
    using ForwardingListener::ForwardingListener;
    std::size_t descriptors = 0;
    void finished(ProbeId id, const ProbeOutcome& outcome) override {
      descriptors = testing::open_descriptors(::getpid());
      ForwardingListener::finished(id, outcome);
    }
  } counting(&recorder);
  // A port that is not a number: the connect is refused at once, the probe's sockets closed.
  ProbeRequest refused = request_to(NO_NODE_DEST, 1, 30, 1);
  refused.target.zmq_port = "abc";
  const ProbeId closed = engine.add(refused, counting);
  const Clock::time_point closed_at = Clock::now();
  ASSERT_TRUE(engine.step(-1, 0));
  ASSERT_EQ(recorder.outcomes.count(closed), 1U);
  // The reaper needs a descriptor of its own on its way: it is let finish first, one descriptor
  // freed for each socket. The engine cannot know that it has.
  ASSERT_TRUE(testing::wait_until(
      [&] {
        return testing::open_descriptors(::getpid()) + SOCKETS_PER_PROBE <= counting.descriptors;
      },
      5s, 1ms));
  const ProbeId waiting = engine.add(refused, recorder);
  {
    const testing::NoFilesLeft no_files;
    if (!no_files.in_force()) GTEST_SKIP() << "the open-files limit cannot be lowered here";
    ASSERT_TRUE(engine.step(-1, 0));
  }
  if (Clock::now() - closed_at >= ProbeEngine::REAP_GRACE) {
    GTEST_SKIP() << "the machine stalled past the engine's wait for the reaper";
  }
  EXPECT_EQ(recorder.outcomes.count(waiting), 0U) << "gave up while sockets awaited the reaper";
  EXPECT_EQ(engine.unfinished(), 1U);
  for (int round = 0; round < 1000 && engine.unfinished() > 0; ++round) {
    ASSERT_TRUE(engine.step(-1, 100));
  }
  ASSERT_EQ(recorder.outcomes.count(waiting), 1U);
  EXPECT_FALSE(recorder.outcomes.at(waiting).fault);
  EXPECT_EQ(recorder.outcomes.at(waiting).connect_error, "Invalid argument");
}

TEST(ProbeEngine, InterruptEndsOpenAndQueuedProbesAsTheyStand) {
  const node::LocalNode node = testing::started_node(in_mode(node::ReplyMode::Silent));
  ProbeEngine engine(EngineOptions{1, 1});
  Recorder recorder;
  const ProbeId open = engine.add(request_to(node.dest(), node.port(), 30, 1), recorder);
  const ProbeId queued = engine.add(request_to(node.dest(), node.port(), 30, 1), recorder);
  ASSERT_TRUE(engine.step(-1, 0));
  ASSERT_EQ(engine.open(), 1U);
  engine.interrupt("SIGTERM");
  EXPECT_EQ(engine.unfinished(), 0U);
  for (const ProbeId id : {open, queued}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(recorder.outcomes.at(id).reason, Reason::Interrupted);
    EXPECT_TRUE(recorder.outcomes.at(id).cut_short);
    EXPECT_EQ(recorder.outcomes.at(id).detail_context, "SIGTERM");
  }
  EXPECT_EQ(recorder.calls_of(queued), std::vector<std::string>{"finished"});
}

TEST(ProbeEngine, CancelEndsThatProbeAloneAndFreesItsPlace) {
  const node::LocalNode node = testing::started_node(in_mode(node::ReplyMode::Silent));
  ProbeEngine engine(EngineOptions{1, 1});
  Recorder recorder;
  const ProbeId open = engine.add(request_to(node.dest(), node.port(), 30, 1), recorder);
  const ProbeId queued = engine.add(request_to(node.dest(), node.port(), 30, 1), recorder);
  const ProbeId next = engine.add(request_to(node.dest(), node.port(), 30, 1), recorder);
  ASSERT_TRUE(engine.step(-1, 0));
  ASSERT_EQ(engine.open(), 1U);

  engine.cancel(queued, "the client went away");
  EXPECT_EQ(recorder.calls_of(queued), std::vector<std::string>{"finished"});
  engine.cancel(open, "the client went away");
  for (const ProbeId id : {open, queued}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(recorder.outcomes.at(id).reason, Reason::Interrupted);
    EXPECT_TRUE(recorder.outcomes.at(id).cut_short);
    EXPECT_EQ(recorder.outcomes.at(id).detail_context, "the client went away");
  }
  // Finished or never added: nothing to do.
  engine.cancel(open, "again");
  engine.cancel(next + 1, "unknown");
  EXPECT_EQ(recorder.outcomes.at(open).detail_context, "the client went away");
  EXPECT_EQ(engine.unfinished(), 1U);
  // The place is free: the last probe starts in the next round, long before the first's 30 s.
  ASSERT_TRUE(engine.step(-1, 0));
  EXPECT_EQ(engine.open(), 1U);
  EXPECT_EQ(recorder.outcomes.count(next), 0U);
  EXPECT_EQ(recorder.calls_of(next).front(), "key");
  engine.interrupt("done");
}

// Checks in a child process, whose assertions do not reach the test: each failure is written to
// standard error, and the exit status says whether there was any.
class ChildChecks {
 public:
  // Goes on after a failure, so that one run of the child shows everything that is wrong.
  void expect(bool holds, const std::string& what) {
    if (holds) return;
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    ++failures_;
  }
  // Status 2 means that the surroundings could not be set up, 1 that a check failed; the parent
  // test accepts only 0.
  [[noreturn]] void stop(const std::string& why) {
    std::fprintf(stderr, "cannot run: %s\n", why.c_str());
    std::_Exit(2);
  }
  [[noreturn]] void end() {
    // The death tests look for this text on standard error as well as for status 0.
    if (failures_ == 0) std::fprintf(stderr, "every check passed\n");
    // _Exit() runs no destructors or exit handlers, so nothing waits here for a resolver thread
    // that is still stuck in a look-up.
    std::_Exit(failures_ == 0 ? 0 : 1);
  }

 private:
  int failures_ = 0;
};

// glibc's resolver waits this long for the silent name server (its longest time-out); the
// other probes must all have ended well before.
constexpr auto LOOKUP_HANGS = 30s;
// Less than the 30 s for which the look-up hangs, so whatever has ended by then cannot have been
// released by the resolver giving up.
constexpr auto OTHERS_END_WITHIN = 25s;
// A label longer than 63 bytes: glibc refuses the name at once, without asking a name server.
const std::string UNRESOLVABLE = std::string(64, 'a') + ".example";

std::vector<std::string> event_names(const ProbeOutcome& outcome) {
  std::vector<std::string> names;
  for (const TimedEvent& timed : outcome.events) names.push_back(event_name(timed.event.event));
  return names;
}

// In a network namespace of its own (as `unshare -n` makes one) whose one name server, on its
// loopback, reads every question and answers none: a name that hangs in resolution first, then
// targets named localhost and 127.0.0.1, and a name that does not resolve, looked up by the probe
// and by libzmq. The resolver gives up on a question after `lookup_hangs`.
void enter_beside_a_silent_name_server(ChildChecks& check,
                                       std::chrono::seconds lookup_hangs = LOOKUP_HANGS) {
  // Has to come before any node or engine is made: their threads would break the rule that the
  // process is single-threaded, and a node made earlier would listen on the old namespace's
  // loopback. The loopback is needed up, as both the nodes and the name server are on it.
  if (auto error = testing::enter_network_namespace(true)) check.stop(*error);
  if (auto error = testing::use_resolv_conf(
          "nameserver 127.0.0.1\noptions timeout:" + std::to_string(lookup_hangs.count()) +
          " attempts:1\n")) {
    check.stop(*error);
  }
  // Kept open to the process's end: questions come in and are never read.
  const int name_server = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in port_53{};
  port_53.sin_family = AF_INET;
  port_53.sin_port = htons(53);
  port_53.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The bound socket is what makes a question hang. With nothing on the port the kernel would
  // report it as unreachable, and the resolver would give up at once instead of waiting out its
  // time-out.
  if (name_server < 0 ||
      ::bind(name_server, reinterpret_cast<const sockaddr*>(&port_53), sizeof port_53) != 0) {
    check.stop("no UDP port 53 on the loopback");
  }
}

[[noreturn]] void probe_beside_a_name_that_hangs() {
  ChildChecks check;
  enter_beside_a_silent_name_server(check);

  const node::LocalNode node = testing::started_node();
  const auto request = [&node](const std::string& ip, bool resolve_names, std::uint16_t port = 0) {
    ProbeRequest made = request_to(node.dest(), port != 0 ? port : node.port(), 60, 1);
    made.target.zmq_ip = ip;
    made.settings.resolve_names = resolve_names;
    return made;
  };
  // One I/O thread: libzmq's own look-up of the hanging name would hold up every other probe.
  ProbeEngine engine(EngineOptions{64, 1});
  Recorder recorder;
  const ProbeId hanging = engine.add(request("hang.example", true), recorder);
  std::vector<ProbeId> answering;
  for (int i = 0; i < 20; ++i) {
    answering.push_back(engine.add(request("localhost", true), recorder));
    answering.push_back(engine.add(request("127.0.0.1", true), recorder));
  }
  // The look at the wire after a refusal takes over the look-up's place in the wait.
  const testing::ClosedPort closed = testing::hold_closed_port();
  const ProbeId refused = engine.add(request("localhost", true, closed.port), recorder);
  const ProbeId unresolved = engine.add(request(UNRESOLVABLE, true), recorder);
  const ProbeId unresolved_by_libzmq = engine.add(request(UNRESOLVABLE, false), recorder);

  const Clock::time_point started = Clock::now();
  while (engine.unfinished() > 1 && Clock::now() - started < OTHERS_END_WITHIN) {
    check.expect(engine.step(-1, 100).has_value(), "the engine's step failed");
  }
  check.expect(engine.unfinished() == 1 && recorder.outcomes.count(hanging) == 0,
               "the other probes had not all ended while the name's look-up hung");
  engine.interrupt("the end of the test");

  const std::string port = std::to_string(node.port());
  for (const ProbeId id : answering) {
    const ProbeOutcome& outcome = recorder.outcomes[id];
    const std::string what = "probe " + std::to_string(id) + " (" + outcome.endpoint.value_or("") +
                             "): " + std::string(reason_code(outcome.reason));
    check.expect(outcome.reason == Reason::Ok, what + " is not ok");
    check.expect(outcome.endpoint ==
                     "tcp://" + std::string(id % 2 == 1 ? "localhost" : "127.0.0.1") + ":" + port,
                 what + ": not the endpoint as given");
    check.expect(
        outcome.timings.tcp_connect_us && outcome.timings.handshake_us && outcome.timings.reply_us,
        what + ": a step time is missing");
    check.expect(recorder.calls_of(id, Events::Folded) ==
                     std::vector<std::string>{"key", "connecting", "connected", "sent", "try 0",
                                              "event", "reply", "end 0 replied", "finished"},
                 what + ": other calls than a plain probe's");
  }
  check.expect(recorder.outcomes[refused].reason == Reason::Refused,
               "a name whose port is closed: " +
                   std::string(reason_code(recorder.outcomes[refused].reason)));
  const ProbeOutcome& own = recorder.outcomes[unresolved];
  const ProbeOutcome& libzmqs = recorder.outcomes[unresolved_by_libzmq];
  check.expect(own.reason == Reason::Unresolved && libzmqs.reason == Reason::Unresolved,
               "a name that does not resolve: " + std::string(reason_code(own.reason)) +
                   " looked up by the probe, " + std::string(reason_code(libzmqs.reason)) +
                   " by libzmq");
  check.expect(own.detail_context == libzmqs.detail_context && own.facts == libzmqs.facts &&
                   own.endpoint == libzmqs.endpoint &&
                   own.endpoint == "tcp://" + UNRESOLVABLE + ":" + port,
               "a name that does not resolve: not the texts of libzmq's look-up");
  check.expect(event_names(own) == std::vector<std::string>(own.events.size(), "CONNECT_RETRIED") &&
                   own.events.size() >= ConnectionDiagnosis::REPEATS_TO_SETTLE &&
                   event_names(libzmqs) == event_names(own),
               "a name that does not resolve: not the events of libzmq's look-up");
  const ProbeOutcome& hung = recorder.outcomes[hanging];
  check.expect(hung.reason == Reason::Interrupted && hung.endpoint == "tcp://hang.example:" + port,
               "the hanging name's probe was not cut short as it stood");
  check.expect(recorder.calls_of(hanging, Events::Folded) ==
                   std::vector<std::string>{"key", "connecting", "connected", "sent", "try 0",
                                            "end 0", "finished"},
               "the hanging name's probe: other calls than a plain probe's that waits");
  check.end();
}

TEST(ProbeEngineDeathTest, NameThatHangsInResolutionHoldsUpNoOtherProbe) {
  for (auto unavailable :
       {testing::network_namespace_unavailable(), testing::mount_namespace_unavailable()}) {
    // Skipped rather than failed, for example when the tests do not run as root.
    if (unavailable) GTEST_SKIP() << "no namespace of its own: " << *unavailable;
  }
  // This style runs the test program anew for the child instead of only forking, so the child
  // starts without threads left over from earlier tests, as entering the namespaces requires.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(probe_beside_a_name_that_hangs(), ::testing::ExitedWithCode(0), "every check passed");
}

// Beside a silent name server: enough names that hang to take every resolver thread, then
// names the hosts file answers, queued behind them, and IP addresses, which need no look-up.
[[noreturn]] void probe_while_every_resolver_thread_hangs() {
  ChildChecks check;
  enter_beside_a_silent_name_server(check);
  const node::LocalNode node = testing::started_node();
  const auto request = [&node](const std::string& ip) {
    ProbeRequest made = request_to(node.dest(), node.port(), 2, 1);
    made.target.zmq_ip = ip;
    made.settings.resolve_names = true;
    return made;
  };
  ProbeEngine engine(EngineOptions{64, 1});
  Recorder recorder;
  std::vector<ProbeId> hanging;
  std::vector<ProbeId> queued;
  std::vector<ProbeId> literal;
  // The resolver's threads at most: each name hangs on a thread of its own.
  constexpr int THREADS = 32;
  hanging.reserve(THREADS);
  for (int i = 0; i < THREADS; ++i) {
    hanging.push_back(engine.add(request("hang" + std::to_string(i) + ".example"), recorder));
  }
  for (int i = 0; i < 4; ++i) {
    queued.push_back(engine.add(request("localhost"), recorder));
    literal.push_back(engine.add(request("127.0.0.1"), recorder));
  }
  const Clock::time_point started = Clock::now();
  while (engine.unfinished() > 0 && Clock::now() - started < OTHERS_END_WITHIN) {
    check.expect(engine.step(-1, 100).has_value(), "the engine's step failed");
  }
  check.expect(engine.unfinished() == 0, "probes still open well after their waits ended");
  engine.interrupt("the end of the test");

  const auto expect_reason = [&](const std::vector<ProbeId>& ids, Reason reason,
                                 std::optional<UnfinishedLookup> lookup, const std::string& which) {
    for (const ProbeId id : ids) {
      const ProbeOutcome& outcome = recorder.outcomes[id];
      check.expect(outcome.reason == reason && outcome.detail_context.empty() &&
                       outcome.facts.unfinished_lookup == lookup,
                   which + " " + std::to_string(id) + ": " +
                       std::string(reason_code(outcome.reason)) + " (" + outcome.detail_context +
                       ")");
    }
  };
  expect_reason(hanging, Reason::Unresolved, UnfinishedLookup::Unanswered, "a name that hangs");
  expect_reason(queued, Reason::Unresolved, UnfinishedLookup::NeverBegan,
                "a name queued for a resolver thread");
  expect_reason(literal, Reason::Ok, std::nullopt, "an IP address");
  check.end();
}

// As above, with look-ups that hang for 2 s: the queued names are looked up once threads are
// free again, and their step times count from their look-up, not from their wait in the queue.
[[noreturn]] void probe_once_resolver_threads_free_up() {
  ChildChecks check;
  constexpr auto HANGS = 2s;
  enter_beside_a_silent_name_server(check, HANGS);
  const node::LocalNode node = testing::started_node();
  const auto request = [&node](const std::string& ip) {
    ProbeRequest made = request_to(node.dest(), node.port(), 20, 1);
    made.target.zmq_ip = ip;
    made.settings.resolve_names = true;
    return made;
  };
  ProbeEngine engine(EngineOptions{64, 1});
  Recorder recorder;
  for (int i = 0; i < 32; ++i) {
    (void)engine.add(request("hang" + std::to_string(i) + ".example"), recorder);
  }
  std::vector<ProbeId> queued;
  queued.reserve(4);
  for (int i = 0; i < 4; ++i) queued.push_back(engine.add(request("localhost"), recorder));
  const Clock::time_point started = Clock::now();
  const auto all_queued_ended = [&] {
    return std::all_of(queued.begin(), queued.end(),
                       [&](ProbeId id) { return recorder.outcomes.count(id) == 1; });
  };
  while (!all_queued_ended() && Clock::now() - started < OTHERS_END_WITHIN) {
    check.expect(engine.step(-1, 100).has_value(), "the engine's step failed");
  }
  engine.interrupt("the end of the test");
  for (const ProbeId id : queued) {
    const ProbeOutcome& outcome = recorder.outcomes[id];
    const std::string what = "probe " + std::to_string(id) + ": " +
                             std::string(reason_code(outcome.reason)) + ", " +
                             std::to_string(outcome.elapsed_us) + " us in all, TCP in " +
                             std::to_string(outcome.timings.tcp_connect_us.value_or(-1)) + " us";
    check.expect(outcome.reason == Reason::Ok, what + ": not ok");
    check.expect(outcome.elapsed_us >= std::chrono::microseconds(HANGS).count() * 3 / 4,
                 what + ": did not wait for a resolver thread");
    check.expect(outcome.timings.tcp_connect_us &&
                     *outcome.timings.tcp_connect_us < std::chrono::microseconds(1s).count(),
                 what + ": the wait for a resolver thread counted as TCP time");
  }
  check.end();
}

TEST(ProbeEngineDeathTest, NameQueuedForAResolverThreadCountsItsStepsFromItsLookUp) {
  for (auto unavailable :
       {testing::network_namespace_unavailable(), testing::mount_namespace_unavailable()}) {
    if (unavailable) GTEST_SKIP() << "no namespace of its own: " << *unavailable;
  }
  // The child must start single-threaded here as well, before it enters its namespaces.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(probe_once_resolver_threads_free_up(), ::testing::ExitedWithCode(0),
              "every check passed");
}

TEST(ProbeEngineDeathTest, NamesQueuedBehindHangingLookUpsAreUnresolvedNotTimedOut) {
  for (auto unavailable :
       {testing::network_namespace_unavailable(), testing::mount_namespace_unavailable()}) {
    if (unavailable) GTEST_SKIP() << "no namespace of its own: " << *unavailable;
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Both conditions must hold: a child that stops early for lack of a namespace or port exits with
  // 2 and never prints the text.
  EXPECT_EXIT(probe_while_every_resolver_thread_hangs(), ::testing::ExitedWithCode(0),
              "every check passed");
}

}  // namespace
}  // namespace curve_probe
