// The TCP check against real peers on 127.0.0.1 (the local node with CURVE, NULL and PLAIN, raw
// TCP peers, a closed port), and, in a network namespace of its own, against a network with no
// route and a connect that a rule of the process refuses.
#include "probe/wire/tcp_check.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "free_port.hpp"
#include "hostile_peer.hpp"
#include "isolation.hpp"
#include "no_files_left.hpp"
#include "node/local_node.hpp"
#include "poll_loop.hpp"
#include "started_node.hpp"

namespace curve_probe {
namespace {

using namespace std::chrono_literals;
using Clock = TcpCheck::Clock;

// Generous: a peer that answers does so long before this on any machine.
constexpr auto ANSWER_LIMIT = 20s;
// How long a check waits for a greeting that must not come.
constexpr auto QUIET_PERIOD = 300ms;

enum class Peer {
  CurveNode,
  NullRouter,
  PlainRouter,
  HugeFrame,
  Garbage,
  Silent,
  Closing,
  ClosedPort
};

// The peer staged, kept alive by `owner`, and the port it listens on.
struct Staged {
  std::shared_ptr<void> owner;
  std::uint16_t port = 0;
};

Staged stage(Peer peer) {
  const auto node = [](bool curve, bool plain) {
    node::NodeConfig config;
    config.curve = curve;
    config.plain = plain;
    auto running = std::make_shared<node::LocalNode>(testing::started_node(config));
    return Staged{running, running->port()};
  };
  const auto tcp = [](testing::TcpBehaviour behaviour) {
    auto running = std::make_shared<testing::TcpPeer>(behaviour);
    return Staged{running, running->port()};
  };
  switch (peer) {
    case Peer::CurveNode:
      return node(true, false);
    case Peer::NullRouter:
      return node(false, false);
    case Peer::PlainRouter:
      return node(false, true);
    case Peer::HugeFrame: {
      // 16 MiB of a declared 1 GiB, as fast as they are taken: the check reads its greeting only.
      auto running = std::make_shared<testing::HugeFramePeer>(std::uint64_t{1} << 30U,
                                                              std::uint64_t{16} << 20U);
      return Staged{running, running->port()};
    }
    case Peer::Garbage:
      return tcp(testing::TcpBehaviour::Garbage);
    case Peer::Silent:
      return tcp(testing::TcpBehaviour::Silent);
    case Peer::Closing:
      return tcp(testing::TcpBehaviour::Close);
    case Peer::ClosedPort: {
      auto closed = std::make_shared<testing::ClosedPort>(testing::hold_closed_port());
      const std::uint16_t port = closed->port;
      return Staged{std::move(closed), port};
    }
  }
  return {};
}

TcpCheck check_loopback(std::uint16_t port, TcpCheckOptions options = {},
                        Clock::duration limit = ANSWER_LIMIT) {
  const auto address = SocketAddress::from_literal("127.0.0.1", port);
  if (!address) throw std::runtime_error("127.0.0.1 is not an IPv4 literal");
  TcpCheck check = TcpCheck::start(*address, Clock::now() + limit, options);
  testing::run_to_end(check);
  return check;
}

TEST(TcpCheck, ReadsWhatEachPeerSays) {
  struct Case {
    const char* name;
    Peer peer;
    std::optional<ConnectFailure> failure;
    GreetingKind kind;
    const char* mechanism;
    bool as_server;
  };
  constexpr Case CASES[] = {
      // libzmq (4.3) sends the as-server byte as 0 whatever the socket's role.
      {"CURVE node", Peer::CurveNode, {}, GreetingKind::Zmtp3, "CURVE", false},
      {"NULL router", Peer::NullRouter, {}, GreetingKind::Zmtp3, "NULL", false},
      {"PLAIN router", Peer::PlainRouter, {}, GreetingKind::Zmtp3, "PLAIN", false},
      {"CURVE greeting, then a huge frame",
       Peer::HugeFrame,
       {},
       GreetingKind::Zmtp3,
       "CURVE",
       false},
      {"garbage", Peer::Garbage, {}, GreetingKind::NotZmtp, "", false},
      {"silent", Peer::Silent, {}, GreetingKind::Incomplete, "", false},
      {"closing", Peer::Closing, {}, GreetingKind::NotZmtp, "", false},
      {"closed port", Peer::ClosedPort, ConnectFailure::Refused, GreetingKind::Incomplete, "",
       false},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    const Staged peer = stage(c.peer);
    TcpCheckOptions options;
    options.greeting_wait = c.peer == Peer::Silent ? QUIET_PERIOD : ANSWER_LIMIT;
    const TcpCheck check = check_loopback(peer.port, options);
    const TcpCheckResult& result = check.result();
    EXPECT_EQ(check.fd(), -1) << "the socket stays open after the end";
    EXPECT_FALSE(check.watch());

    ASSERT_EQ(result.connect_error.has_value(), c.failure.has_value());
    if (c.failure) {
      EXPECT_EQ(result.connect_error->failure, *c.failure);
      EXPECT_EQ(result.connect_error->error_number, ECONNREFUSED);
      EXPECT_EQ(result.connect_error->text, std::strerror(ECONNREFUSED));
      continue;
    }
    EXPECT_LE(result.connect_us, result.elapsed_us);
    const GreetingRead& greeting = result.greeting;
    ASSERT_EQ(greeting.kind, c.kind) << greeting.bytes << " bytes: " << greeting.start;
    EXPECT_EQ(greeting.mechanism, c.mechanism);
    EXPECT_EQ(greeting.as_server, c.as_server);
    if (c.kind == GreetingKind::Zmtp3) {
      EXPECT_EQ(greeting.version_major, 3);
      EXPECT_EQ(greeting.bytes, GREETING_BYTES);
      EXPECT_TRUE(greeting.mechanism_printable);
    }
    if (c.peer == Peer::Garbage) {
      EXPECT_EQ(greeting.start, testing::GARBAGE_BYTES.substr(0, NOT_ZMTP_START_BYTES));
    }
    if (c.peer == Peer::Silent || c.peer == Peer::Closing) {
      EXPECT_EQ(greeting.bytes, 0U);
    }
  }
}

TEST(TcpCheck, WithoutTheGreetingEndsOnceConnected) {
  const testing::SilentTcpPeer peer;
  TcpCheckOptions options;
  options.read_greeting = false;
  const TcpCheck check = check_loopback(peer.port(), options);
  EXPECT_TRUE(check.result().connected());
  EXPECT_EQ(check.result().greeting.bytes, 0U);
  EXPECT_TRUE(peer.wait_for_connections(1, ANSWER_LIMIT));
}

TEST(TcpCheck, GreetingWaitEndsAtTheDeadlineWhereThatIsSooner) {
  const testing::SilentTcpPeer peer;
  const auto address = SocketAddress::from_literal("127.0.0.1", peer.port());
  ASSERT_TRUE(address);
  const auto deadline = Clock::now() + QUIET_PERIOD;
  TcpCheckOptions options;
  options.greeting_wait = std::chrono::hours(1);
  TcpCheck check = TcpCheck::start(*address, deadline, options);
  const auto writing = [&check] {
    return check.watch() && check.watch()->interest == Interest::Write;
  };
  for (int round = 0; round < testing::MAX_POLL_ROUNDS && writing(); ++round) {
    check.advance(testing::wait_for(*check.watch(), 1000));
  }
  ASSERT_TRUE(check.watch());
  EXPECT_EQ(check.watch()->interest, Interest::Read) << "not reading after the connect";
  EXPECT_EQ(check.deadline(), deadline);
  check.expire();
  EXPECT_TRUE(check.done());
  EXPECT_EQ(check.result().greeting.kind, GreetingKind::Incomplete);
}

TEST(TcpCheck, ConnectThatNothingAnswersTimesOut) {
  const testing::DroppingPeer peer;
  if (!peer.drops()) GTEST_SKIP() << "this kernel answers connects to a full accept queue";
  const TcpCheck check = check_loopback(peer.port(), {}, QUIET_PERIOD);
  ASSERT_FALSE(check.result().connected());
  EXPECT_EQ(check.result().connect_error->failure, ConnectFailure::TimedOut);
  EXPECT_EQ(check.result().connect_error->error_number, ETIMEDOUT);
}

TEST(TcpCheck, WithNoDescriptorLeftFailsAtOnceWithEmfile) {
  const testing::NoFilesLeft no_files;
  if (!no_files.in_force()) GTEST_SKIP() << "the open-files limit cannot be lowered here";
  const auto address = SocketAddress::from_literal("127.0.0.1", 1);
  ASSERT_TRUE(address);
  const TcpCheck check = TcpCheck::start(*address, Clock::now() + QUIET_PERIOD);
  ASSERT_TRUE(check.done());
  ASSERT_TRUE(check.result().connect_error);
  EXPECT_EQ(check.result().connect_error->failure, ConnectFailure::Other);
  EXPECT_EQ(check.result().connect_error->error_number, EMFILE);
}

TEST(TcpCheck, ClassifiesConnectErrors) {
  struct Case {
    int error_number;
    ConnectFailure failure;
    std::string_view name;
  };
  constexpr Case CASES[] = {
      {ECONNREFUSED, ConnectFailure::Refused, "refused"},
      {ENETUNREACH, ConnectFailure::Unreachable, "unreachable"},
      {EHOSTUNREACH, ConnectFailure::Unreachable, "unreachable"},
      {ENETDOWN, ConnectFailure::Unreachable, "unreachable"},
      {EACCES, ConnectFailure::Blocked, "blocked"},
      {EPERM, ConnectFailure::Blocked, "blocked"},
      {ETIMEDOUT, ConnectFailure::TimedOut, "timed_out"},
      {EADDRNOTAVAIL, ConnectFailure::Other, "other"},
      {EMFILE, ConnectFailure::Other, "other"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.error_number);
    EXPECT_EQ(classify_connect_error(c.error_number), c.failure);
    EXPECT_EQ(connect_failure_name(c.failure), c.name);
  }
}

// The outcome of a check as one line, for a child process to hand to the test.
std::string outcome_line(const TcpCheckResult& result) {
  if (!result.connect_error) return "outcome connected";
  return "outcome " + std::string(connect_failure_name(result.connect_error->failure)) + " " +
         std::to_string(result.connect_error->error_number);
}

// Runs one check in a child process cut off as `isolate` says, and prints its outcome line
// there; the test matches that line. (DeathTest: GoogleTest's name for suites that run
// statements in child processes; "threadsafe" makes each child a fresh process.)
template <typename Isolate>
void check_in_child(Isolate isolate, const char* ip, std::uint16_t port) {
  if (auto error = isolate()) {
    std::fprintf(stderr, "cannot isolate: %s\n", error->c_str());
    std::_Exit(2);
  }
  const auto address = SocketAddress::from_literal(ip, port);
  if (!address) std::_Exit(3);
  TcpCheck check = TcpCheck::start(*address, Clock::now() + ANSWER_LIMIT);
  testing::run_to_end(check);
  std::fprintf(stderr, "%s\n", outcome_line(check.result()).c_str());
  std::_Exit(0);
}

TEST(TcpCheckDeathTest, NetworkWithoutARouteIsUnreachable) {
  if (auto unavailable = testing::network_namespace_unavailable()) {
    GTEST_SKIP() << "no network namespace of its own: " << *unavailable;
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto isolate = [] { return testing::enter_network_namespace(false); };
  const std::string unreachable = "outcome unreachable " + std::to_string(ENETUNREACH);
  // (An IPv6 address there fails with EADDRNOTAVAIL instead: the namespace has no IPv6 source
  // address. That errno also means no free local port, so the check leaves it as Other.)
  EXPECT_EXIT(check_in_child(isolate, "198.51.100.7", 9702), ::testing::ExitedWithCode(0),
              unreachable);
}

TEST(TcpCheckDeathTest, ConnectRefusedByALocalRuleIsBlocked) {
  if (auto unavailable = testing::network_namespace_unavailable()) {
    GTEST_SKIP() << "no network namespace of its own: " << *unavailable;
  }
  // A local nft or iptables rule cannot make this error: the kernel retransmits a SYN that its
  // output hook drops (the connect times out), and a reject comes back as ECONNREFUSED,
  // EHOSTUNREACH or ENETUNREACH. Access control on the connect call itself can: Landlock here.
  if (auto unavailable = testing::tcp_connect_refusal_unavailable()) {
    GTEST_SKIP() << "no rule of the process's own refuses connects: " << *unavailable;
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto isolate = [] {
    if (auto error = testing::enter_network_namespace(true)) return error;
    return testing::refuse_tcp_connects();
  };
  EXPECT_EXIT(check_in_child(isolate, "127.0.0.1", 9702), ::testing::ExitedWithCode(0),
              "outcome blocked " + std::to_string(EACCES));
}

}  // namespace
}  // namespace curve_probe
