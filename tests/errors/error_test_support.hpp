// Helpers for the error tests: stand-ins for the errors that key handling wraps, a fixture that
// pins the call-stack settings, and sinks that count or refuse writes.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error_capture.hpp"
#include "errors/text_sink.hpp"

namespace curve_probe::testing {

// Like the base58 decoder's error: a plain value with a display text only.
struct InvalidCharacter {
  std::uint8_t byte = 0;
  std::size_t position = 0;
  std::string display_text() const {
    return "Invalid character '" + std::to_string(byte) + "' at position " +
           std::to_string(position);
  }
};

// Like the Z85 encoder's error: a plain error with a display and a debug text.
struct BadLength {
  std::string display_text() const { return "Invalid data length. Should be multiple of 4."; }
  std::string debug_text() const { return "BadLength"; }
};

// Sets (or, with no value, removes) both call-stack settings and forgets the capture decision;
// puts everything back when it goes.
class ScopedCaptureSettings {
 public:
  ScopedCaptureSettings(std::optional<std::string> dedicated, std::optional<std::string> general)
      : saved_dedicated_(current(ERROR_BACKTRACE_SETTING)),
        saved_general_(current(GENERAL_BACKTRACE_SETTING)) {
    set(ERROR_BACKTRACE_SETTING, dedicated);
    set(GENERAL_BACKTRACE_SETTING, general);
    reset_error_capture_decision();
  }
  ~ScopedCaptureSettings() {
    set(ERROR_BACKTRACE_SETTING, saved_dedicated_);
    set(GENERAL_BACKTRACE_SETTING, saved_general_);
    reset_error_capture_decision();
  }
  ScopedCaptureSettings(const ScopedCaptureSettings&) = delete;
  ScopedCaptureSettings& operator=(const ScopedCaptureSettings&) = delete;

  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

 private:
  static std::optional<std::string> current(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  }

  std::optional<std::string> saved_dedicated_;
  std::optional<std::string> saved_general_;
};

// Test fixtures with capture decided off, or on, whatever the environment of the test run says.
class CaptureOff : public ::testing::Test {
  ScopedCaptureSettings settings_{std::nullopt, std::nullopt};
};
class CaptureOn : public ::testing::Test {
  ScopedCaptureSettings settings_{"1", std::nullopt};
};

// Keeps every write as a separate piece.
class PieceSink final : public TextSink {
 public:
  [[nodiscard]] bool write(std::string_view text) override {
    pieces.emplace_back(text);
    return true;
  }
  std::vector<std::string> pieces;
};

// Accepts the first `accepted` writes and refuses every later one, counting all attempts.
class RefusingSink final : public TextSink {
 public:
  explicit RefusingSink(std::size_t accepted) : accepted_(accepted) {}
  [[nodiscard]] bool write(std::string_view text) override {
    ++attempts;
    if (attempts > accepted_) return false;
    text_.append(text);
    return true;
  }
  const std::string& text() const noexcept { return text_; }
  std::size_t attempts = 0;

 private:
  std::size_t accepted_;
  std::string text_;
};

// Checks that `print` stops at the first refused write, whichever write that is, reports the
// failure and keeps what was written before.
template <typename Print>
void expect_stops_at_first_refusal(const Print& print) {
  PieceSink whole;
  ASSERT_TRUE(print(whole));
  std::string prefix;
  for (std::size_t accepted = 0; accepted <= whole.pieces.size(); ++accepted) {
    SCOPED_TRACE(accepted);
    RefusingSink sink(accepted);
    const bool complete = accepted == whole.pieces.size();
    EXPECT_EQ(print(sink), complete);
    EXPECT_EQ(sink.attempts, complete ? accepted : accepted + 1) << "no write after a refusal";
    EXPECT_EQ(sink.text(), prefix);
    if (!complete) prefix += whole.pieces[accepted];
  }
}

}  // namespace curve_probe::testing
