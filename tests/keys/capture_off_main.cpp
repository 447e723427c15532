// Test entry for key handling: error call-stack capture is decided once per process, so both
// settings are cleared before any error is built, making the debug forms exact texts.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  ::unsetenv("CURVE_PROBE_ERROR_BACKTRACE");
  ::unsetenv("CURVE_PROBE_BACKTRACE");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
