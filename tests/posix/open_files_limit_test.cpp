// Raising the open-files limit: up to what is wanted, never past the hard limit, never lower.
#include "posix/open_files_limit.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>

namespace curve_probe {
namespace {

// Puts the limits back as they were when the test began.
class OpenFilesLimitTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0); }
  void TearDown() override { EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &saved_), 0); }

  // Sets the soft limit to `soft`; false where the hard limit does not allow it.
  bool set_soft(rlim_t soft) {
    rlimit limit = saved_;
    limit.rlim_cur = soft;
    return soft <= saved_.rlim_max && ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
  }
  static std::size_t soft_now() {
    rlimit limit{};
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    return static_cast<std::size_t>(limit.rlim_cur);
  }

  rlimit saved_{};
};

TEST_F(OpenFilesLimitTest, RaisesToWhatIsWantedAndNeverLowers) {
  if (!set_soft(256) || saved_.rlim_max < 1024) GTEST_SKIP() << "a hard limit below 1024";
  struct Case {
    std::size_t wanted;
    std::size_t soft;  // in force afterwards
  };
  constexpr Case CASES[] = {{100, 256}, {256, 256}, {512, 512}, {300, 512}};
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.wanted);
    const OpenFilesLimit limit = raise_open_files_limit(c.wanted);
    EXPECT_FALSE(limit.failure) << limit.failure->text();
    EXPECT_EQ(limit.soft, c.soft);
    EXPECT_EQ(soft_now(), c.soft);
  }
}

TEST_F(OpenFilesLimitTest, StopsAtTheHardLimit) {
  if (saved_.rlim_max == RLIM_INFINITY) GTEST_SKIP() << "no hard limit";
  ASSERT_TRUE(set_soft(saved_.rlim_max / 2));
  const auto hard = static_cast<std::size_t>(saved_.rlim_max);
  for (const std::size_t wanted : {hard + 1, std::size_t{SIZE_MAX}}) {
    SCOPED_TRACE(wanted);
    const OpenFilesLimit limit = raise_open_files_limit(wanted);
    EXPECT_FALSE(limit.failure) << limit.failure->text();
    EXPECT_EQ(limit.soft, hard);
    EXPECT_EQ(limit.hard, hard);
    EXPECT_EQ(soft_now(), hard);
  }
}

}  // namespace
}  // namespace curve_probe
