// Resolving names on glibc's threads while the test's thread polls: "localhost" from this
// machine's hosts file, a name that cannot resolve in a network namespace of its own, and a
// resolver given up on before its answer came.
#include "probe/address/async_resolver.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "isolation.hpp"
#include "no_files_left.hpp"
#include "poll_loop.hpp"

namespace curve_probe {
namespace {

using namespace std::chrono_literals;
using Clock = AsyncResolver::Clock;

// Generous: a look-up in the hosts file ends long before this on any machine.
constexpr auto ANSWER_LIMIT = 20s;

bool is_loopback(const SocketAddress& address) {
  const std::string ip = address.ip_text();
  return ip == "::1" || ip.starts_with("127.");
}

TEST(AsyncResolver, ResolvesLocalhostToLoopbackAddresses) {
  struct Case {
    int family;
    const char* name;
  };
  constexpr Case CASES[] = {{AF_UNSPEC, "any family"}, {AF_INET, "IPv4"}};
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    AsyncResolver resolver =
        AsyncResolver::start("localhost", "9702", Clock::now() + ANSWER_LIMIT, c.family);
    ASSERT_FALSE(resolver.done());
    ASSERT_GE(resolver.fd(), 0);
    EXPECT_EQ(resolver.watch(), (DescriptorWatch{resolver.fd(), Interest::Read}));
    testing::run_to_end(resolver);

    const ResolveResult& result = resolver.result();
    ASSERT_FALSE(result.error) << result.error->text;
    ASSERT_FALSE(result.addresses.empty());
    for (const SocketAddress& address : result.addresses) {
      SCOPED_TRACE(address.ip_text());
      EXPECT_TRUE(is_loopback(address));
      EXPECT_EQ(address.port(), 9702);
      if (c.family == AF_INET) {
        EXPECT_EQ(address.family(), AF_INET);
      }
    }
    EXPECT_EQ(resolver.fd(), -1);
    EXPECT_FALSE(resolver.watch());
  }
}

TEST(AsyncResolver, GivenUpBeforeTheAnswerLeavesNothingBehind) {
  // Under AddressSanitizer and valgrind, these catch the look-up's memory going too early (glibc
  // still writing the answer into it) or never.
  AsyncResolver expired = AsyncResolver::start("localhost", "1", Clock::now() + ANSWER_LIMIT);
  expired.expire();
  ASSERT_TRUE(expired.done());
  ASSERT_TRUE(expired.result().error);
  EXPECT_TRUE(expired.result().error->timed_out());
  EXPECT_TRUE(expired.result().addresses.empty());
  expired.advance(Readiness{true, false, false});
  EXPECT_TRUE(expired.result().error);

  std::vector<AsyncResolver> dropped;
  dropped.reserve(50);
  for (int i = 0; i < 50; ++i) {
    dropped.push_back(AsyncResolver::start("localhost", "1", Clock::now() + ANSWER_LIMIT));
  }
  dropped.clear();

  // A moved resolver is the same look-up.
  AsyncResolver first = AsyncResolver::start("localhost", "2", Clock::now() + ANSWER_LIMIT);
  AsyncResolver moved = std::move(first);
  testing::run_to_end(moved);
  ASSERT_FALSE(moved.result().error);
  EXPECT_EQ(moved.result().addresses.front().port(), 2);
}

TEST(AsyncResolver, WithNoDescriptorLeftEndsAtOnceWithTheSystemsReason) {
  const testing::NoFilesLeft no_files;
  if (!no_files.in_force()) GTEST_SKIP() << "the open-files limit cannot be lowered here";
  const AsyncResolver resolver =
      AsyncResolver::start("localhost", "1", Clock::now() + ANSWER_LIMIT);
  ASSERT_TRUE(resolver.done());
  ASSERT_TRUE(resolver.result().error);
  EXPECT_EQ(resolver.result().error->code, EAI_SYSTEM);
  EXPECT_EQ(resolver.result().error->text, std::strerror(EMFILE));
}

TEST(AsyncResolverDeathTest, NameThatCannotResolveIsAnError) {
  if (auto unavailable = testing::network_namespace_unavailable()) {
    GTEST_SKIP() << "no network namespace of its own: " << *unavailable;
  }
  // In a namespace of its own (as `unshare -n` makes one) there is no route to any name server,
  // so the question stays on this machine; .invalid is a name that exists nowhere.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto resolve_in_child = [] {
    if (auto error = testing::enter_network_namespace(false)) {
      std::fprintf(stderr, "cannot isolate: %s\n", error->c_str());
      std::_Exit(2);
    }
    AsyncResolver resolver =
        AsyncResolver::start("no-such-host.invalid", "9702", Clock::now() + ANSWER_LIMIT);
    testing::run_to_end(resolver);
    const ResolveResult& result = resolver.result();
    if (!result.error) {
      std::fprintf(stderr, "outcome resolved\n");
    } else if (result.error->timed_out()) {
      std::fprintf(stderr, "outcome timed out\n");
    } else {
      std::fprintf(stderr, "outcome unresolved: %s\n", result.error->text.c_str());
    }
    std::_Exit(0);
  };
  EXPECT_EXIT(resolve_in_child(), ::testing::ExitedWithCode(0), "outcome unresolved: ");
}

}  // namespace
}  // namespace curve_probe
