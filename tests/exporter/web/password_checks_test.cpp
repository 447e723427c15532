// The password-check threads: a client's first try is served before another's flood drains, the
// CPU time spent is bounded, and a stop answers every check at once.
#include "exporter/web/password_checks.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "wait_until.hpp"

namespace curve_probe::exporter {
namespace {

using namespace std::chrono_literals;

// What the checks ran, in order, and what each was answered.
struct Record {
  std::mutex mutex;
  std::vector<std::string> ran;
  std::vector<std::pair<std::string, std::optional<bool>>> answered;

  PasswordChecks::Work work(const std::string& name, const std::shared_future<void>& gate = {}) {
    return [this, name, gate] {
      if (gate.valid()) gate.wait();
      const std::lock_guard lock(mutex);
      ran.push_back(name);
      return true;
    };
  }
  PasswordChecks::Done done(const std::string& name) {
    return [this, name](std::optional<bool> verdict) {
      const std::lock_guard lock(mutex);
      answered.emplace_back(name, verdict);
    };
  }
  std::size_t answers() {
    const std::lock_guard lock(mutex);
    return answered.size();
  }
};

bool wait_until(const std::function<bool()>& condition) {
  return testing::wait_until(condition, 20s);
}

TEST(PasswordChecks, AClientsFirstTryIsServedBeforeAnotherClientsQueueDrains) {
  PasswordCheckLimits limits;
  limits.threads = 1;
  limits.per_client = 4;
  PasswordChecks checks(limits);
  Record record;
  std::promise<void> open;
  const std::shared_future<void> gate = open.get_future().share();
  checks.submit("flooder", record.work("flood 0", gate), record.done("flood 0"));
  ASSERT_TRUE(wait_until([&] { return checks.begun() == 1; }));
  for (int i = 1; i <= 6; ++i) {
    const std::string name = "flood " + std::to_string(i);
    checks.submit("flooder", record.work(name), record.done(name));
  }
  // Beyond its 4 waiting, the flooder is turned away at once, unchecked.
  ASSERT_EQ(record.answers(), 2U);
  EXPECT_EQ(record.answered[0], std::make_pair(std::string("flood 5"), std::optional<bool>()));
  checks.submit("scraper", record.work("scrape"), record.done("scrape"));
  open.set_value();
  ASSERT_TRUE(wait_until([&] { return record.answers() == 8; }));
  const std::vector<std::string> expected = {"flood 0", "flood 1", "scrape",
                                             "flood 2", "flood 3", "flood 4"};
  EXPECT_EQ(record.ran, expected);
}

TEST(PasswordChecks, ACheckWaitsUntilTheCpuTimeSpentBeforeItIsEarnedBack) {
  PasswordCheckLimits limits;
  limits.cpu_share = 0.1;  // 100 ms of CPU a second
  limits.cpu_burst = 10ms;
  const auto made = std::chrono::steady_clock::now();
  PasswordChecks checks(limits);
  // 50 ms of this thread's CPU: 40 beyond the burst, earned back 400 ms after the pool was made
  // (however long the 50 ms took on a busy machine).
  std::promise<void> first_ended;
  checks.submit(
      "a",
      [] {
        const auto cpu = [] {
          timespec now{};
          ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
          return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
        };
        const auto start = cpu();
        while (cpu() - start < 50ms) {
        }
        return true;
      },
      [&](std::optional<bool>) { first_ended.set_value(); });
  testing::get_within(first_ended.get_future(), 20s);
  std::promise<std::chrono::steady_clock::time_point> second_began;
  checks.submit(
      "b",
      [&] {
        second_began.set_value(std::chrono::steady_clock::now());
        return true;
      },
      [](std::optional<bool>) {});
  // A lower bound: a slower machine waits as long.
  EXPECT_GE(testing::get_within(second_began.get_future(), 20s) - made, 390ms);
}

TEST(PasswordChecks, AStopAnswersEveryCheckAtOnceAndNoneTwice) {
  PasswordCheckLimits limits;
  limits.threads = 1;
  Record record;
  std::promise<void> open;
  const std::shared_future<void> gate = open.get_future().share();
  {
    PasswordChecks checks(limits);
    checks.submit("a", record.work("running", gate), record.done("running"));
    ASSERT_TRUE(wait_until([&] { return checks.begun() == 1; }));
    checks.submit("b", record.work("waiting"), record.done("waiting"));
    checks.stop();
    EXPECT_EQ(record.answers(), 2U);
    checks.submit("c", record.work("late"), record.done("late"));
    EXPECT_EQ(record.answers(), 3U);
  }
  open.set_value();
  ASSERT_TRUE(wait_until([&] {
    const std::lock_guard lock(record.mutex);
    return record.ran.size() == 1;
  }));
  for (const auto& [name, verdict] : record.answered) EXPECT_FALSE(verdict) << name;
  EXPECT_EQ(record.answers(), 3U);
}

// Signals are the process's signal loop's: no check runs where a handler could, and the thread
// that made the pool gets its own mask back.
TEST(PasswordChecks, ChecksRunWithEverySignalBlocked) {
  const auto blocked_here = [](int signal_number) {
    sigset_t mask;
    sigemptyset(&mask);
    return pthread_sigmask(SIG_SETMASK, nullptr, &mask) == 0 &&
           sigismember(&mask, signal_number) == 1;
  };
  ASSERT_FALSE(blocked_here(SIGTERM)) << "the test starts with SIGTERM deliverable";
  PasswordCheckLimits limits;
  limits.threads = 2;
  PasswordChecks checks(limits);
  EXPECT_FALSE(blocked_here(SIGTERM)) << "the mask as it was comes back";
  std::mutex mutex;
  std::vector<bool> blocked;
  Record record;
  for (int i = 0; i < 2; ++i) {
    const std::string name = "check " + std::to_string(i);
    checks.submit(
        "client " + std::to_string(i),
        [&] {
          const bool all = blocked_here(SIGTERM) && blocked_here(SIGINT) && blocked_here(SIGHUP);
          const std::lock_guard lock(mutex);
          blocked.push_back(all);
          return true;
        },
        record.done(name));
  }
  ASSERT_TRUE(wait_until([&] { return record.answers() == 2; }));
  EXPECT_EQ(blocked, std::vector<bool>(2, true));
}

TEST(ClientGroup, AnIpv6ClientIsItsSlash64) {
  const struct {
    std::string_view address;
    std::string_view group;
  } CASES[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::9", "2001:db8:1:2::/64"},
      {"::1", "::/64"},
      {"::ffff:192.0.2.7", "::ffff:192.0.2.7"},  // an IPv4 client of a dual-stack socket
      {"", ""},
  };
  for (const auto& c : CASES) EXPECT_EQ(client_group(c.address), c.group) << c.address;
}

}  // namespace
}  // namespace curve_probe::exporter
