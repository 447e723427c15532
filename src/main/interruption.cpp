// A self-pipe: the handler only writes a byte and notes the signal; the run's loop does the rest.
#include "main/interruption.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include "errors/fatal_stop.hpp"

namespace curve_probe {
namespace {

std::atomic<int> first_signal{0};
int pipe_ends[2] = {-1, -1};
struct sigaction previous_int {};
struct sigaction previous_term {};

extern "C" void note_signal(int signal) {
  int none = 0;
  first_signal.compare_exchange_strong(none, signal);
  const char byte = 1;
  // Nothing to do when the pipe is full: one byte in it is enough to wake the poll.
  [[maybe_unused]] const ssize_t written = ::write(pipe_ends[1], &byte, 1);
}

}  // namespace

InterruptionWatch::InterruptionWatch() {
  if (::pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    fatal_stop("making the pipe for signals failed");
  }
  first_signal = 0;
  struct sigaction action {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: the poll under way returns at once, and the loop looks at the pipe.
  action.sa_flags = 0;
  sigaction(SIGINT, &action, &previous_int);
  sigaction(SIGTERM, &action, &previous_term);
}

InterruptionWatch::~InterruptionWatch() {
  sigaction(SIGINT, &previous_int, nullptr);
  sigaction(SIGTERM, &previous_term, nullptr);
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
  pipe_ends[0] = pipe_ends[1] = -1;
}

int InterruptionWatch::fd() const noexcept { return pipe_ends[0]; }

std::optional<int> InterruptionWatch::received() const noexcept {
  const int signal = first_signal.load();
  if (signal == 0) return std::nullopt;
  return signal;
}

std::string signal_name(int signal) {
  if (signal == SIGTERM) return "SIGTERM";
  if (signal == SIGINT) return "SIGINT";
  return "signal " + std::to_string(signal);
}

}  // namespace curve_probe
