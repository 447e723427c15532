// The progress line: what it draws, how often, and that it erases itself.
#include "main/pool_progress.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace curve_probe {
namespace {

using std::chrono::milliseconds;

// Of the six updates, those at 0, 100 and 1234 ms are drawn. 40 and 99 come less than 100 ms after
// the first drawing, and 150 only 50 ms after the second.
TEST(PoolProgress, RedrawsAtMostTenTimesASecondAndErasesItself) {
  std::vector<std::string> writes;
  ProgressLine line([&writes](std::string_view text) { writes.emplace_back(text); });
  line.clear();  // nothing drawn yet: nothing to erase
  for (const int ms : {0, 40, 99, 100, 150, 1234}) {
    line.update(
        PoolProgress{static_cast<std::size_t>(ms / 100), 20, 1, 0, milliseconds(ms), 0, {}});
  }
  // The first call erases the line and the second finds nothing to erase, so the list ends with a
  // single erase sequence.
  line.clear();
  line.clear();
  // Each drawing returns to the start of the line and erases to its end, so a shorter text leaves
  // nothing of a longer one.
  EXPECT_EQ(writes, (std::vector<std::string>{"\r\x1b[Kprobed 0 of 20: 1 ok, 0 failed, 0.0 s",
                                              "\r\x1b[Kprobed 1 of 20: 1 ok, 0 failed, 0.1 s",
                                              "\r\x1b[Kprobed 12 of 20: 1 ok, 0 failed, 1.2 s",
                                              "\r\x1b[K"}));
}

TEST(PoolProgress, DrawsAgainAfterBeingClearedOnlyWhenItsTimeHasCome) {
  std::vector<std::string> writes;
  ProgressLine line([&writes](std::string_view text) { writes.emplace_back(text); });
  line.update(PoolProgress{1, 3, 1, 0, milliseconds(0), 0, {}});
  line.clear();
  // Clearing does not restart the clock: 50 ms is still too soon after the drawing at 0, and 120
  // ms is not. That makes three writes: draw, erase, draw.
  line.update(PoolProgress{2, 3, 1, 1, milliseconds(50), 0, {}});
  line.update(PoolProgress{2, 3, 1, 1, milliseconds(120), 0, {}});
  ASSERT_EQ(writes.size(), 3U);
  EXPECT_EQ(writes[2], "\r\x1b[Kprobed 2 of 3: 1 ok, 1 failed, 0.1 s");
}

TEST(PoolProgress, SaysWhatTheRunWaitsForAndHowLongAtMost) {
  // The limit is rounded up to whole seconds, so 43'001 ms reads 44 s. With nobody waiting it is
  // left out even when set.
  const struct {
    std::size_t waiting;
    std::optional<milliseconds> at_most;
    const char* text;
  } cases[] = {
      {0, milliseconds(5000), "probed 4 of 6: 4 ok, 0 failed, 1.2 s"},
      {2, std::nullopt, "probed 4 of 6: 4 ok, 0 failed, 1.2 s; waiting for 2 to answer"},
      {2, milliseconds(43'001),
       "probed 4 of 6: 4 ok, 0 failed, 1.2 s; waiting for 2 to answer, "
       "at most 44 s more"},
      {2, milliseconds(0),
       "probed 4 of 6: 4 ok, 0 failed, 1.2 s; waiting for 2 to answer, "
       "at most 0 s more"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progress_text(PoolProgress{4, 6, 4, 0, milliseconds(1234), c.waiting, c.at_most}),
              c.text);
  }
}

}  // namespace
}  // namespace curve_probe
