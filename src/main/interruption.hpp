// SIGINT and SIGTERM as events of the run rather than its end, for the runs whose report must
// still be written when a monitoring system's own time-out stops them.
#pragma once

#include <optional>
#include <string>

#include "posix/file_descriptor.hpp"

namespace curve_probe {

// While it lives, SIGINT and SIGTERM no longer end the process: each is noted and makes fd()
// readable, so that a poll that includes it wakes. The previous handlers come back when it goes.
// One at a time per process.
class InterruptionWatch {
 public:
  InterruptionWatch();
  ~InterruptionWatch();
  InterruptionWatch(const InterruptionWatch&) = delete;
  InterruptionWatch& operator=(const InterruptionWatch&) = delete;

  // Readable once a signal has come; for a poll.
  int fd() const noexcept;
  // The first signal that came, if any.
  std::optional<int> received() const noexcept;

 private:
  // The pipe the handler writes a byte to, closed when the watch goes.
  FileDescriptor read_end_;
  FileDescriptor write_end_;
};

// "SIGTERM", "SIGINT"; "signal <n>" for others.
std::string signal_name(int signal);

}  // namespace curve_probe
