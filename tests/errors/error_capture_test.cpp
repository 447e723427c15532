// The capture decision: which environment settings turn error call stacks on, and that the
// decision holds for the rest of the process.
#include "errors/error_capture.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "error_test_support.hpp"
#include "errors/vantor_error.hpp"

namespace curve_probe {
namespace {

using testing::ScopedCaptureSettings;

// Checks how the two environment settings decide whether a new error carries a call stack. This
// helper makes an error and reports whether its stack is non-empty; making the error also takes
// the decision when none stands. ScopedCaptureSettings sets both variables and forgets the earlier
// decision, so a test must build one before its first error.
bool new_error_has_stack() {
  const VantorError error =
      VantorError::with_message(VantorErrorKind{VantorErrorKind::InvalidStructure}, "m");
  return !error.call_stack()->empty();
}

TEST(ErrorCapture, DedicatedSettingDecidesWhenPresentElseTheGeneralOne) {
  struct Case {
    std::optional<std::string> dedicated;
    std::optional<std::string> general;
    bool on;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false},
      {"1", std::nullopt, true},
      {"", std::nullopt, true},
      {"0", std::nullopt, false},
      {"00", std::nullopt, true},
      {"full", std::nullopt, true},
      {std::nullopt, "1", true},
      {std::nullopt, "", true},
      {std::nullopt, "0", false},
      {"0", "1", false},
      {"0", "", false},
      {"1", "0", true},
      {"", "0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "dedicated " << c.dedicated.value_or("(absent)")
                                      << ", general " << c.general.value_or("(absent)"));
    const ScopedCaptureSettings settings(c.dedicated, c.general);
    EXPECT_EQ(new_error_has_stack(), c.on);
    EXPECT_EQ(error_capture_on(), c.on);
    EXPECT_EQ(capture_error_stack(nullptr).empty(), !c.on);
  }
}

TEST(ErrorCapture, DecisionTakenAtTheFirstCaptureHoldsForTheRun) {
  {
    const ScopedCaptureSettings settings("1", std::nullopt);
    EXPECT_TRUE(new_error_has_stack());
    // set() changes the environment but does not forget the decision, so both settings now say off
    // while a stack must still appear.
    ScopedCaptureSettings::set(ERROR_BACKTRACE_SETTING, "0");
    ScopedCaptureSettings::set(GENERAL_BACKTRACE_SETTING, "0");
    EXPECT_TRUE(new_error_has_stack());
  }
  {
    const ScopedCaptureSettings settings(std::nullopt, std::nullopt);
    // This first error takes the decision; without it, the "1" set below would still come in time
    // to turn capture on.
    EXPECT_FALSE(new_error_has_stack());
    ScopedCaptureSettings::set(ERROR_BACKTRACE_SETTING, "1");
    EXPECT_FALSE(new_error_has_stack());
  }
}

TEST(ErrorCapture, FatalStopListingFollowsOnlyTheGeneralSetting) {
  // The two settings disagree: this pair turns error stacks on in the table above, so a listing
  // here would mean the dedicated setting was consulted.
  const ScopedCaptureSettings settings("1", "0");
  try {
    fatal_stop("stop");
  } catch (const FatalStop& stop) {
    EXPECT_EQ(stop.diagnostic().find("stack backtrace:"), std::string::npos);
    return;
  }
  ADD_FAILURE() << "no fatal stop";
}

}  // namespace
}  // namespace curve_probe
