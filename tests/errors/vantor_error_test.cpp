// VantorError chains with call-stack capture off: the display and debug forms, the chain
// structure, failing sinks and the fatal stop.
#include "errors/vantor_error.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "error_test_support.hpp"

namespace curve_probe {
namespace {

using testing::BadLength;
using testing::CaptureOff;
using testing::InvalidCharacter;

// Checks the two printed forms of a VantorError, the links of its chain and the stop raised on an
// unexpected error, with capture held off by the fixtures so that no listing enters the expected
// texts. The assertions here pin which concept each source type meets. form_cases() then supplies
// makers and expected texts to two tests, one for content and one for refused writes. The later
// tests follow cause() and compare node addresses, print copies from several threads, and catch a
// FatalStop.
static_assert(DisplayValue<InvalidCharacter> && !PlainError<InvalidCharacter>);
static_assert(PlainError<BadLength>);
static_assert(!DisplayValue<VantorError>, "a VantorError source takes its own wrap");

constexpr VantorErrorKind INVALID_STRUCTURE{VantorErrorKind::InvalidStructure};
const std::string WRONG_LENGTH = "Invalid bytes for \"PublicKey\"";

// Nests one VantorError in another. In the display form the nested error prints its own whole form
// as a single cause, whose closing line break leaves a blank line; its message then follows again
// as the next cause, because the nested error's cause is its own message node.
VantorError wrong_length_error() {
  return VantorError::wrap(VantorError::with_message(INVALID_STRUCTURE, WRONG_LENGTH),
                           INVALID_STRUCTURE, "Error while transform to curve25519");
}

// Holds a maker instead of a finished error, so each test builds the error under its own fixture's
// capture settings.
struct FormCase {
  const char* name;
  std::function<VantorError()> make;
  std::string display;
  std::string debug;
};

// The two texts run in opposite directions: display goes from the kind down to the root cause,
// debug from the root out to the kind. For "with_message", display gives "Invalid structure" then
// "m", and debug gives "m" then "Invalid structure".
const std::vector<FormCase>& form_cases() {
  static const std::vector<FormCase> cases = {
      {"with_message", [] { return VantorError::with_message(INVALID_STRUCTURE, "m"); },
       "Error: Invalid structure\n"
       "  Caused by: m\n",
       "VantorError { inner: \n\nm\n\nInvalid structure }"},
      {"kind with a parameter",
       [] {
         return VantorError::with_message({VantorErrorKind::InvalidParameter, 7}, "bad port");
       },
       "Error: Invalid parameter 7\n"
       "  Caused by: bad port\n",
       "VantorError { inner: \n\nbad port\n\nInvalid parameter 7 }"},
      {"display value",
       [] {
         // The byte appears as the number 48, not as a character, because std::to_string promotes
         // it to int.
         return VantorError::wrap(InvalidCharacter{48, 0}, INVALID_STRUCTURE,
                                  "Error while transform to base58");
       },
       "Error: Invalid structure\n"
       "  Caused by: Error while transform to base58\n"
       "  Caused by: Invalid character '48' at position 0\n",
       "VantorError { inner: \n\nInvalid character '48' at position 0\n\n"
       "Error while transform to base58\n\nInvalid structure }"},
      {"nested VantorError", wrong_length_error,
       "Error: Invalid structure\n"
       "  Caused by: Error while transform to curve25519\n"
       "  Caused by: Error: Invalid structure\n"
       "  Caused by: Invalid bytes for \"PublicKey\"\n"
       "\n"
       "  Caused by: Invalid bytes for \"PublicKey\"\n",
       "VantorError { inner: VantorError { inner: \n\nInvalid bytes for \"PublicKey\"\n\n"
       "Invalid structure }\n\nError while transform to curve25519\n\nInvalid structure }"},
      {"plain error",
       [] {
         // A plain error supplies both texts: debug_text() stands right after the opening in the
         // debug form, where a display value leaves the place empty, and display_text() appears in
         // the display form.
         return VantorError::wrap(BadLength{}, INVALID_STRUCTURE, "Can't encode server key as z85");
       },
       "Error: Invalid structure\n"
       "  Caused by: Can't encode server key as z85\n"
       "  Caused by: Invalid data length. Should be multiple of 4.\n",
       "VantorError { inner: BadLength\n\nCan't encode server key as z85\n\nInvalid structure }"},
  };
  return cases;
}

using VantorErrorForms = CaptureOff;

TEST_F(VantorErrorForms, DisplayListsTheChainAndDebugNestsIt) {
  for (const FormCase& c : form_cases()) {
    SCOPED_TRACE(c.name);
    const VantorError error = c.make();
    EXPECT_EQ(error.display_string(), c.display);
    EXPECT_EQ(error.debug_string(), c.debug);
    // One sink takes both forms in turn, so its text must be their concatenation; this ties the
    // sink versions to the string versions.
    StringSink sink;
    EXPECT_TRUE(error.display(sink));
    EXPECT_TRUE(error.debug(sink));
    EXPECT_EQ(sink.text(), c.display + c.debug);
  }
}

TEST_F(VantorErrorForms, RefusedWriteEndsEitherFormAtOnce) {
  for (const FormCase& c : form_cases()) {
    SCOPED_TRACE(c.name);
    const VantorError error = c.make();
    // The helper prints the same error again and again, so printing must leave it unchanged: a
    // form of 3 pieces is printed 5 times, once whole and then with 0, 1, 2 and 3 writes accepted.
    testing::expect_stops_at_first_refusal([&](TextSink& sink) { return error.display(sink); });
    testing::expect_stops_at_first_refusal([&](TextSink& sink) { return error.debug(sink); });
  }
}

using VantorErrorChain = CaptureOff;

TEST_F(VantorErrorChain, CausesAndCallStacksFollowTheLinks) {
  const VantorError inner = VantorError::with_message(INVALID_STRUCTURE, WRONG_LENGTH);
  const VantorError outer = VantorError::wrap(inner, INVALID_STRUCTURE, "outer");

  // with_message: kind -> message, which ends the chain and holds the (empty) stack.
  const ChainedError* message = inner.cause();
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->cause(), nullptr);
  ASSERT_NE(inner.call_stack(), nullptr);
  EXPECT_TRUE(inner.call_stack()->empty());
  // Compares addresses, not contents: with capture off the stacks are empty, so equal contents
  // would not show that both calls reach the same stack.
  EXPECT_EQ(inner.call_stack(), message->call_stack());

  // A wrapped VantorError reports its own stack up the chain: nothing new was captured.
  EXPECT_EQ(outer.call_stack(), inner.call_stack());
  const ChainedError* outer_message = outer.cause();
  ASSERT_NE(outer_message, nullptr);
  const ChainedError* nested = outer_message->cause();
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(nested->cause(), message) << "the nested error's cause is its own message node";

  // A plain error has no stack, so its wrapping holds one; a display value's link holds its own.
  const VantorError plain = VantorError::wrap(BadLength{}, INVALID_STRUCTURE, "z85");
  ASSERT_NE(plain.call_stack(), nullptr);
  // The first cause is the message "z85"; the second is the link for the wrapped BadLength.
  const ChainedError* plain_link = plain.cause()->cause();
  EXPECT_EQ(plain_link->call_stack(), nullptr);
  EXPECT_EQ(plain_link->cause(), nullptr);
  const VantorError value = VantorError::wrap(InvalidCharacter{32, 3}, INVALID_STRUCTURE, "b58");
  const ChainedError* value_link = value.cause()->cause();
  EXPECT_EQ(value_link->call_stack(), value.call_stack());
  EXPECT_EQ(value_link->cause(), nullptr);
}

TEST_F(VantorErrorChain, CopiesShareOneImmutableChainAcrossThreads) {
  const VantorError original = wrong_length_error();
  const std::string expected = original.debug_string();
  // Sized before the threads start, because each holds a reference to its own element; growing the
  // vector later could move the strings away.
  std::vector<std::string> seen(4);
  std::vector<std::thread> threads;
  threads.reserve(seen.size());
  for (std::string& text : seen) {
    // The copy is made here, in the starting thread; mutable lets the thread move from it, which
    // must not disturb the chain the others are printing.
    threads.emplace_back([copy = original, &text]() mutable {
      VantorError moved = std::move(copy);
      text = moved.debug_string();
    });
  }
  // Joining first is what makes it valid to read the strings the threads wrote.
  for (std::thread& thread : threads) thread.join();
  for (const std::string& text : seen) EXPECT_EQ(text, expected);
  const VantorError copy = original;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_EQ(copy.cause(), original.cause()) << "copies share the chain";
}

using VantorErrorFatalStop = CaptureOff;

TEST_F(VantorErrorFatalStop, MessageIsTheNoteAndTheDebugForm) {
  const VantorError error = VantorError::with_message(INVALID_STRUCTURE, "m");
  // Names the line of the fatal_stop_on call two lines below, which the stop must report as its
  // place; keep that distance when editing.
  const unsigned line = __LINE__ + 2;
  try {
    fatal_stop_on(error);
  } catch (const FatalStop& stop) {
    EXPECT_EQ(stop.message(),
              "an operation expected to succeed returned an error: "
              "VantorError { inner: \n\nm\n\nInvalid structure }");
    EXPECT_EQ(stop.where().line, line);
    EXPECT_NE(std::string(stop.where().file).find("vantor_error_test.cpp"), std::string::npos);
    return;
  }
  // Reached only if fatal_stop_on returns, since the handler leaves the test.
  ADD_FAILURE() << "no fatal stop";
}

}  // namespace
}  // namespace curve_probe
