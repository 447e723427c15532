// Reading the web configuration's files (the file itself, certificates, keys, CAs) whole, within
// a time limit where one is given: a FIFO with no writer as one of them would otherwise hold the
// reader, and with it a SIGHUP's re-read and the stop signals after it, for as long as it likes.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "errors/result.hpp"

namespace curve_probe::exporter {

// When the reading of every file of one load must end, and a descriptor that, once it polls
// readable (a stop signal waiting), ends it at once; -1 for none.
struct ReadDeadline {
  std::chrono::steady_clock::time_point until;
  std::chrono::milliseconds time_limit{0};  // what `until` was set from, for the diagnostic
  int stop_fd = -1;
};

// Why a file could not be read whole.
struct FileReadError {
  enum class Kind {
    System,   // a call failed: `number`
    TooSlow,  // the deadline passed: `time_limit`
    Stopped,  // the stop descriptor polled readable
  };
  Kind kind = Kind::System;
  int number = 0;  // errno
  std::chrono::milliseconds time_limit{0};

  // To follow the file's name: "cannot be read: No such file or directory", "cannot be read
  // within 10 s; is it a pipe that no program writes to?", "reading it was cut short by a stop".
  std::string text() const;
};

// The bytes of `path`, at most `most` + 1 of them (so that the caller can tell a file that is too
// large). Without `deadline`, read as any file is, waiting as long as it takes.
Result<std::string, FileReadError> read_whole_file(const std::string& path, std::size_t most,
                                                   const ReadDeadline* deadline = nullptr);

}  // namespace curve_probe::exporter
