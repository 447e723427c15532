// Call stacks: the layout of listed frames, where a capture starts, and printing the same stack
// more than once or from several threads.
#include "errors/call_stack.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "error_test_support.hpp"
#include "errors/fatal_stop.hpp"
#include "errors/frame_listing.hpp"
#include "errors/vantor_error.hpp"

namespace curve_probe {
namespace {

// Checks call stacks from the text of a single frame up to the listing inside a fatal stop's
// diagnostic. The layout cases feed made-up symbols to write_frame, so their text is exact. The
// capture cases use real stacks, where addresses vary, and look only for a function's name in
// frame 0. For that, the helper functions must keep frames of their own, so they are marked
// noinline.
TEST(FrameListing, LaysOutNumberSymbolsAddressAndPlace) {
  struct Case {
    const char* name;
    std::size_t number;
    std::uintptr_t address;
    FrameSymbols symbols;
    std::string text;
  };
  // Numbers are right-aligned to four columns and a wider one pushes the line out, as 12345 does.
  // No value (the lookup failed) and an empty list (nothing found) print different words. Only the
  // first inline level carries the number and address; later ones are indented to the column where
  // the first name starts. A place is left out if the file is empty or the line is 0.
  const Case cases[] = {
      {"lookup failed", 3, 0xabc, std::nullopt, "\n   3: <unresolved> (0xabc)"},
      {"nothing found", 12, 0x0, std::vector<FrameSymbol>{}, "\n  12: <no info> (0x0)"},
      {"name and place", 0, 0x55d0c0ffee, std::vector<FrameSymbol>{{"f()", "/src/a.cpp", 7}},
       "\n   0: f() (0x55d0c0ffee)\n             at /src/a.cpp:7"},
      {"no name, no place", 999, 0x1f, std::vector<FrameSymbol>{{std::nullopt, "", 0}},
       "\n 999: <unknown> (0x1f)"},
      {"place needs file and line", 1, 0x1f,
       std::vector<FrameSymbol>{{"f", "a.cpp", 0}, {"g", "", 9}}, "\n   1: f (0x1f)\n      g"},
      {"inline levels", 2, 0x10,
       std::vector<FrameSymbol>{
           {"inner", "a.hpp", 3}, {std::nullopt, "b.cpp", 9}, {"outer", "c.cpp", 1}},
       "\n   2: inner (0x10)\n             at a.hpp:3"
       "\n      <unknown>\n             at b.cpp:9"
       "\n      outer\n             at c.cpp:1"},
      {"wide number", 12345, UINTPTR_MAX, std::vector<FrameSymbol>{{"f", "", 0}},
       "\n12345: f (0xffffffffffffffff)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringSink sink;
    EXPECT_TRUE(write_frame(sink, c.number, c.address, c.symbols));
    EXPECT_EQ(sink.text(), c.text);
    // The same frame is written again through a callable that takes any sink, so the helper can
    // choose one that refuses text.
    testing::expect_stops_at_first_refusal(
        [&](TextSink& any) { return write_frame(any, c.number, c.address, c.symbols); });
  }
}

// The attempt count proves that success comes from writing nothing at all, not even the heading.
TEST(CallStack, EmptyStackPrintsNothing) {
  testing::RefusingSink sink(0);
  EXPECT_TRUE(CallStack{}.empty());
  EXPECT_TRUE(CallStack{}.write_listing(sink));
  EXPECT_EQ(sink.attempts, 0U);
}

// The innermost of the two nested helpers: with skip 0 it is frame 0 itself, with skip 1 its
// caller is. Inlining would merge the two frames and shift that count.
[[gnu::noinline]] CallStack capture_skipping(std::size_t skip) {
  CallStack stack = CallStack::capture(skip);
  EXPECT_FALSE(stack.empty());  // also keeps the capture from being a tail call
  return stack;
}

// The check after the call keeps this frame on the stack during the capture, as in
// capture_skipping.
[[gnu::noinline]] CallStack outer_capture(std::size_t skip) {
  CallStack stack = capture_skipping(skip);
  EXPECT_FALSE(stack.empty());
  return stack;
}

// Cuts the listing before frame 1, so a name found in the result belongs to frame 0 and not to a
// caller further down. With a single frame the search finds nothing and the whole text is
// returned.
std::string frame_zero(const CallStack& stack) {
  StringSink sink;
  EXPECT_TRUE(stack.write_listing(sink));
  const std::string& text = sink.text();
  EXPECT_EQ(text.find("stack backtrace:\n   0: "), 0U) << text;
  return text.substr(0, text.find("\n   1: "));
}

TEST(CallStack, CaptureLeavesOutItselfAndTheFramesItIsToldToSkip) {
  EXPECT_NE(frame_zero(outer_capture(0)).find("capture_skipping"), std::string::npos);
  EXPECT_NE(frame_zero(outer_capture(1)).find("outer_capture"), std::string::npos);
}

TEST(CallStack, SymbolsAreLookedUpOnceAndSharedByCopies) {
  const CallStack stack = outer_capture(0);
  // Sized before the threads start, so the references they hold stay valid; each thread writes
  // only its own element and no lock is needed.
  std::vector<std::string> texts(4);
  std::vector<std::thread> threads;
  threads.reserve(texts.size());
  for (std::string& text : texts) {
    // Each thread lists a copy of its own, so several copies of one stack may be asked for symbols
    // at the same time.
    threads.emplace_back([copy = stack, &text] {
      StringSink sink;
      EXPECT_TRUE(copy.write_listing(sink));
      text = sink.text();
    });
  }
  for (std::thread& thread : threads) thread.join();
  StringSink again;
  EXPECT_TRUE(stack.write_listing(again));
  for (const std::string& text : texts) EXPECT_EQ(text, again.text());
}

[[gnu::noinline]] void stop_here() {
  const std::string message = "stop";
  fatal_stop(message);
}

// Reaches the fatal stop by way of an error value, a second entry point that must also leave its
// own frames out of the listing.
[[gnu::noinline]] void stop_on_error_here() {
  const VantorError error =
      VantorError::with_message(VantorErrorKind{VantorErrorKind::InvalidStructure}, "m");
  fatal_stop_on(error);
}

// Under these settings the stop lists a stack but the error holds none, so the listing found can
// only be the stop's own.
TEST(CallStack, FatalStopListsFromTheCodeThatStopped) {
  const testing::ScopedCaptureSettings settings("0", "1");
  struct Case {
    void (*stop)();
    const char* function;
  };
  for (const Case& c :
       {Case{stop_here, "stop_here"}, Case{stop_on_error_here, "stop_on_error_here"}}) {
    SCOPED_TRACE(c.function);
    try {
      c.stop();
      ADD_FAILURE() << "no fatal stop";
    } catch (const FatalStop& stop) {
      const std::string diagnostic = stop.diagnostic();
      const std::size_t at = diagnostic.find("stack backtrace:\n   0: ");
      // Must end the test when the heading is absent, since substr would throw on a start of npos.
      ASSERT_NE(at, std::string::npos) << diagnostic;
      const std::string first = diagnostic.substr(at, diagnostic.find("\n   1: ", at) - at);
      EXPECT_NE(first.find(c.function), std::string::npos) << diagnostic;
      EXPECT_EQ(diagnostic.find("VantorError { inner: stack"), std::string::npos)
          << "the error itself captured nothing";
    }
  }
}

}  // namespace
}  // namespace curve_probe
