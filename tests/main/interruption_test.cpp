// The watch over SIGINT and SIGTERM, each case in a child process of its own (a death test), since
// the watch changes the signal mask and the dispositions of the process that makes it.
#include "main/interruption.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <csignal>
#include <cstdlib>

namespace curve_probe {
namespace {

// Exits 0 when the watch's descriptor turned readable and the watch heard `signal`, and still
// says `signal` once another has come.
[[noreturn]] void expect_heard(InterruptionWatch& watch, int signal) {
  pollfd wait{watch.fd(), POLLIN, 0};
  const bool readable = ::poll(&wait, 1, 0) == 1;
  const bool heard = watch.received() == signal;
  std::raise(signal == SIGINT ? SIGTERM : SIGINT);
  std::_Exit(readable && heard && watch.received() == signal ? 0 : 1);
}

// A signal waits for the run, whatever its disposition was, and the first one counts.
TEST(InterruptionWatchDeathTest, HearsTheSignalsInsteadOfEndingTheProcess) {
  struct Case {
    const char* name;
    int signal;
    void (*before)(int);
  };
  const Case cases[] = {
      {"SIGTERM by default", SIGTERM, SIG_DFL},
      {"SIGINT by default", SIGINT, SIG_DFL},
      // As in a job that a shell started in the background.
      {"SIGINT ignored before", SIGINT, SIG_IGN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          std::signal(c.signal, c.before);
          InterruptionWatch watch;
          watch.expect_working();
          std::raise(c.signal);
          expect_heard(watch, c.signal);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// Released, the watch gives the signals back their effect, and one that came meanwhile acts.
TEST(InterruptionWatchDeathTest, ReleasedASignalThatCameMeanwhileActsAtOnce) {
  EXPECT_EXIT(
      {
        InterruptionWatch watch;
        std::raise(SIGTERM);
        watch.release();
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_EXIT(
      {
        std::signal(SIGINT, SIG_IGN);
        InterruptionWatch watch;
        std::raise(SIGINT);
        watch.release();  // still ignored, as before the watch
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace curve_probe
