// Reading a descriptor to its end, within a deadline where one is given: a FIFO with no writer
// would otherwise hold the reader (and a re-read on SIGHUP, and the stop signals after it) for as
// long as it likes. The one read loop of the targets and genesis files and of the web
// configuration's files.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "errors/result.hpp"
#include "posix/file_descriptor.hpp"
#include "posix/posix_error.hpp"

namespace curve_probe {

// Until when the reads may wait, and a descriptor that ends them at once when it polls readable
// (a stop signal waiting); -1 for none.
struct ReadWithin {
  std::chrono::steady_clock::time_point until;
  int stop_fd = -1;
};

// Why a descriptor could not be read to its end.
struct ReadFailure {
  enum class Kind {
    System,   // poll or read failed: `number` is the errno
    TooSlow,  // `until` passed first
    Stopped,  // the stop descriptor polled readable
  };
  Kind kind = Kind::System;
  int number = 0;
};

// `path` opened for reading (close-on-exec); with `without_waiting`, non-blocking, since opening a
// FIFO for reading otherwise waits for a writer, with no time limit.
Result<FileDescriptor, PosixError> open_for_reading(const std::string& path, bool without_waiting);

// The bytes of `fd` to its end, at most `most` + 1 of them (so that the caller can tell one that
// is too large). With `within`, each read waits for `fd` to poll readable (it may be non-blocking),
// and the waits end at `within->until` or once `within->stop_fd` polls readable; without, the
// reads wait as long as they take.
Result<std::string, ReadFailure> read_to_end(int fd, std::size_t most,
                                             const ReadWithin* within = nullptr);

}  // namespace curve_probe
