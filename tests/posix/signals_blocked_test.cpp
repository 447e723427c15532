// Signals kept off a helper thread: a thread started while every signal is blocked keeps the mask,
// and the starting thread gets its own mask back.
#include "posix/signals_blocked.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

namespace curve_probe {
namespace {

bool blocked_here(int signal_number) {
  sigset_t mask;
  sigemptyset(&mask);
  EXPECT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &mask), 0);
  return sigismember(&mask, signal_number) == 1;
}

TEST(AllSignalsBlocked, AThreadStartedMeanwhileKeepsThemBlocked) {
  ASSERT_FALSE(blocked_here(SIGTERM)) << "the test starts with SIGTERM deliverable";
  bool thread_blocks_term = false;
  bool thread_blocks_int = false;
  std::thread started;
  {
    const AllSignalsBlocked blocked;
    EXPECT_TRUE(blocked_here(SIGTERM));
    started = std::thread([&] {
      thread_blocks_term = blocked_here(SIGTERM);
      thread_blocks_int = blocked_here(SIGINT);
    });
  }
  started.join();
  EXPECT_TRUE(thread_blocks_term);
  EXPECT_TRUE(thread_blocks_int);
  EXPECT_FALSE(blocked_here(SIGTERM)) << "the mask as it was comes back";
}

}  // namespace
}  // namespace curve_probe
