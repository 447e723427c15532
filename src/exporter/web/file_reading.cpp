// Whole files read by the one read loop of src/posix, its failures in the words of the web
// configuration.
#include "exporter/web/file_reading.hpp"

#include <cstring>
#include <utility>

#include "posix/read_to_end.hpp"

namespace curve_probe::exporter {

// The text carries no path. A limit in whole seconds is told in seconds, any other in
// milliseconds: 5000 gives "5 s", 1500 gives "1500 ms".
std::string FileReadError::text() const {
  switch (kind) {
    case Kind::System:
      return std::string("cannot be read: ") + std::strerror(number);
    case Kind::TooSlow: {
      const auto ms = time_limit.count();
      return "cannot be read within " +
             (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms") +
             "; is it a pipe that no program writes to?";
    }
    case Kind::Stopped:
      break;
  }
  return "reading it was cut short by a stop";
}

// `deadline` may be null: the file is then opened and read without a time limit or a stop
// descriptor.
Result<std::string, FileReadError> read_whole_file(const std::string& path, std::size_t most,
                                                   const ReadDeadline* deadline) {
  auto opened = open_for_reading(path, deadline != nullptr);
  if (!opened) return Err{FileReadError{FileReadError::Kind::System, opened.error().number, {}}};
  ReadWithin within;
  if (deadline != nullptr) within = {deadline->until, deadline->stop_fd};
  auto read = read_to_end(opened.value().get(), most, deadline != nullptr ? &within : nullptr);
  if (read) return std::move(read).value();
  // Turns the reader's failures into this module's kinds. System leaves the switch for the return
  // below, which keeps the error number for strerror; TooSlow takes its limit from `deadline`, so
  // it relies on that failure coming only when a deadline was given.
  switch (read.error().kind) {
    case ReadFailure::Kind::System:
      break;
    case ReadFailure::Kind::TooSlow:
      return Err{FileReadError{FileReadError::Kind::TooSlow, 0, deadline->time_limit}};
    case ReadFailure::Kind::Stopped:
      return Err{FileReadError{FileReadError::Kind::Stopped, 0, {}}};
  }
  return Err{FileReadError{FileReadError::Kind::System, read.error().number, {}}};
}

}  // namespace curve_probe::exporter
