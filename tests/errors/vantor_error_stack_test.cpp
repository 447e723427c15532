// VantorError chains with call-stack capture on: where the listing stands in the debug form,
// that it starts at the code that made the error, and that its symbols are real.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "error_test_support.hpp"
#include "errors/vantor_error.hpp"
#include "run_process.hpp"

namespace curve_probe {
namespace {

using testing::BadLength;
using testing::InvalidCharacter;

constexpr VantorErrorKind INVALID_STRUCTURE{VantorErrorKind::InvalidStructure};
constexpr std::string_view OPENING = "VantorError { inner: ";

// The line of the constructor call in each maker, which frame 0 must name. The local texts keep
// the makers from ending in a tail call, which would take their frames off the stack.
unsigned made_at = 0;

[[gnu::noinline]] VantorError message_error_here() {
  const std::string message = "m";
  made_at = __LINE__ + 1;
  return VantorError::with_message(INVALID_STRUCTURE, message);
}

[[gnu::noinline]] VantorError value_error_here() {
  const std::string message = "Error while transform to base58";
  made_at = __LINE__ + 1;
  return VantorError::wrap(InvalidCharacter{48, 0}, INVALID_STRUCTURE, message);
}

[[gnu::noinline]] VantorError plain_error_here() {
  const std::string message = "Can't encode server key as z85";
  made_at = __LINE__ + 1;
  return VantorError::wrap(BadLength{}, INVALID_STRUCTURE, message);
}

[[gnu::noinline]] VantorError inner_error_here() {
  const std::string message = "Invalid bytes for \"PublicKey\"";
  made_at = __LINE__ + 1;
  return VantorError::with_message(INVALID_STRUCTURE, message);
}

[[gnu::noinline]] VantorError nested_error_here() {
  const std::string message = "Error while transform to curve25519";
  return VantorError::wrap(inner_error_here(), INVALID_STRUCTURE, message);
}

// Checks the layout of a listing line by line and returns its frames, each with all its lines.
std::vector<std::string> frames_of(std::string_view listing) {
  static const std::regex header(R"(( {3}\d| {2}\d\d| \d{3}|\d{4,}): (.+) \(0x[0-9a-f]+\))");
  static const std::regex place(R"( {13}at .+:\d+)");
  static const std::regex further_symbol(R"( {6}[^ ].*)");
  const std::vector<std::string> lines = testing::lines_of(std::string(listing));
  EXPECT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "stack backtrace:");
  std::vector<std::string> frames;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::smatch match;
    if (std::regex_match(lines[i], match, header)) {
      EXPECT_EQ(std::stoul(match[1].str()), frames.size()) << lines[i];
      frames.push_back(lines[i]);
    } else {
      EXPECT_FALSE(frames.empty()) << lines[i];
      EXPECT_TRUE(std::regex_match(lines[i], place) || std::regex_match(lines[i], further_symbol))
          << lines[i];
      if (!frames.empty()) frames.back() += "\n" + lines[i];
    }
  }
  EXPECT_FALSE(frames.empty());
  return frames;
}

// Frame 0 is the maker named `function`, at the line of its constructor call in this file.
void expect_made_by(const std::vector<std::string>& frames, std::string_view function) {
  ASSERT_FALSE(frames.empty());
  const std::string& frame = frames.front();
  EXPECT_EQ(frame.find("   0: "), 0U) << frame;
  EXPECT_NE(frame.find(function), std::string::npos) << frame;
  const std::string place = "vantor_error_stack_test.cpp:" + std::to_string(made_at);
  EXPECT_NE(frame.find("\n             at "), std::string::npos) << frame;
  EXPECT_NE(frame.find(place), std::string::npos) << frame << "\nwanted " << place;
}

// Splits `debug` into the text before the listing, the listing and the text after it.
struct Split {
  std::string before;
  std::string listing;
  std::string after;
};
Split split_at_listing(const std::string& debug) {
  const std::size_t start = debug.find("stack backtrace:");
  if (start == std::string::npos) return {debug, "", ""};
  // A listing holds no empty line, so it ends where the next two line breaks begin.
  const std::size_t end = debug.find("\n\n", start);
  return {debug.substr(0, start), debug.substr(start, end - start), debug.substr(end)};
}

using VantorErrorStack = testing::CaptureOn;

TEST_F(VantorErrorStack, ListingStandsRightAfterTheInnermostOpening) {
  struct Case {
    const char* name;
    VantorError (*make)();
    const char* maker;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"with_message", message_error_here, "message_error_here", std::string(OPENING),
       "\n\nm\n\nInvalid structure }"},
      {"display value", value_error_here, "value_error_here", std::string(OPENING),
       "\n\nInvalid character '48' at position 0\n\nError while transform to base58\n\n"
       "Invalid structure }"},
      {"nested VantorError", nested_error_here, "inner_error_here",
       std::string(OPENING) + std::string(OPENING),
       "\n\nInvalid bytes for \"PublicKey\"\n\nInvalid structure }\n\n"
       "Error while transform to curve25519\n\nInvalid structure }"},
      {"plain error", plain_error_here, "plain_error_here", std::string(OPENING) + "BadLength\n\n",
       "\n\nCan't encode server key as z85\n\nInvalid structure }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VantorError error = c.make();
    const std::string debug = error.debug_string();
    const Split split = split_at_listing(debug);
    EXPECT_EQ(split.before, c.before);
    EXPECT_EQ(split.after, c.after);
    EXPECT_EQ(split.after.find("stack backtrace:"), std::string::npos)
        << "only the deepest point captures";
    expect_made_by(frames_of(split.listing), c.maker);
    ASSERT_NE(error.call_stack(), nullptr);
    EXPECT_FALSE(error.call_stack()->empty());
  }
}

TEST_F(VantorErrorStack, DisplayFormShowsNoStack) {
  EXPECT_EQ(value_error_here().display_string(),
            "Error: Invalid structure\n"
            "  Caused by: Error while transform to base58\n"
            "  Caused by: Invalid character '48' at position 0\n");
}

TEST_F(VantorErrorStack, RefusedWriteInsideTheListingEndsTheDebugForm) {
  const VantorError error = plain_error_here();
  testing::expect_stops_at_first_refusal([&](TextSink& sink) { return error.debug(sink); });
}

}  // namespace
}  // namespace curve_probe
