// The stop of a destructor that finds an invariant of ours broken: it cannot unwind, so it writes
// the diagnostic and ends the process at once, saying what it is.
#include <gtest/gtest.h>

#include "errors/fatal_stop.hpp"

namespace curve_probe {
namespace {

struct ClosesBadly {
  ~ClosesBadly() { broken_invariant("zmq_close refused the socket it made (Bad address)"); }
};

TEST(BrokenInvariantDeathTest, EndsAtOnceWithStatus101AndSaysWhatBroke) {
  EXPECT_EXIT(
      { const ClosesBadly closes; }, ::testing::ExitedWithCode(FATAL_EXIT_STATUS),
      "^curve-probe: fatal error: broken invariant: zmq_close refused the socket it made \\(Bad "
      "address\\)\n  raised at tests/errors/broken_invariant_test.cpp:[0-9]+ in ~ClosesBadly\n");
}

}  // namespace
}  // namespace curve_probe
