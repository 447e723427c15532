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
// The writing end of the watch's pipe, for the handler; -1 while no watch lives.
std::atomic<int> write_fd{-1};
struct sigaction previous_int {};
struct sigaction previous_term {};

extern "C" void note_signal(int signal) {
  int none = 0;
  first_signal.compare_exchange_strong(none, signal);
  const char byte = 1;
  // Nothing to do when the pipe is full: one byte in it is enough to wake the poll.
  [[maybe_unused]] const ssize_t written = ::write(write_fd.load(), &byte, 1);
}

}  // namespace

InterruptionWatch::InterruptionWatch() {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    fatal_stop("making the pipe for signals failed");
  }
  read_end_ = FileDescriptor(ends[0]);
  write_end_ = FileDescriptor(ends[1]);
  write_fd = write_end_.get();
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
  write_fd = -1;
}

int InterruptionWatch::fd() const noexcept { return read_end_.get(); }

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
