// An engine's error as the front end stops on it: the step, the context option where there is one,
// and the failed call's own text.
#include "report/engine_error_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace curve_probe {
namespace {

TEST(EngineErrorText, NamesTheStepAndTheContextOption) {
  const struct {
    EngineError error;
    std::string_view words;
  } rows[] = {
      {{EngineStep::WaitingOnSockets, "Bad file descriptor"},
       "waiting on the sockets failed: Bad file descriptor"},
      {{EngineStep::ConfiguringContext, "Invalid argument", SourcePlace::current(),
        "ZMQ_IO_THREADS"},
       "configuring the ZeroMQ context failed: ZMQ_IO_THREADS: Invalid argument"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.words));
    EXPECT_EQ(engine_error_message(row.error), row.words);
  }
}

}  // namespace
}  // namespace curve_probe
