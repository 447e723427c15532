// Whole files read with poll and read, each wait bounded by the deadline.
#include "exporter/web/file_reading.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace curve_probe::exporter {
namespace {

FileReadError cannot_read() { return {FileReadError::Kind::System, errno, {}}; }

FileReadError too_slow(const ReadDeadline& deadline) {
  return {FileReadError::Kind::TooSlow, 0, deadline.time_limit};
}

}  // namespace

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

Result<std::string, FileReadError> read_whole_file(const std::string& path, std::size_t most,
                                                   const ReadDeadline* deadline) {
  // O_NONBLOCK: opening a FIFO for reading otherwise waits for a writer, with no time limit.
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (deadline != nullptr ? O_NONBLOCK : 0));
  if (fd < 0) return Err{cannot_read()};
  std::string text;
  std::array<char, 65536> buffer{};
  Result<std::string, FileReadError> result = Err{FileReadError{}};
  for (;;) {
    if (deadline != nullptr) {
      using Clock = std::chrono::steady_clock;
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline->until - Clock::now()).count();
      if (left <= 0) {
        result = Err{too_slow(*deadline)};
        break;
      }
      std::array<pollfd, 2> waits{pollfd{fd, POLLIN, 0}, pollfd{deadline->stop_fd, POLLIN, 0}};
      const int ready =
          ::poll(waits.data(), deadline->stop_fd >= 0 ? 2 : 1, static_cast<int>(left));
      if (ready < 0 && errno != EINTR) {
        result = Err{cannot_read()};
        break;
      }
      if (ready <= 0) continue;
      if (deadline->stop_fd >= 0 && waits[1].revents != 0) {
        result = Err{FileReadError{FileReadError::Kind::Stopped, 0, {}}};
        break;
      }
      if (waits[0].revents == 0) continue;
    }
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got == 0) {
      result = std::move(text);
      break;
    }
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      result = Err{cannot_read()};
      break;
    }
    text.append(buffer.data(), static_cast<std::size_t>(got));
    if (text.size() > most) {
      text.resize(most + 1);
      result = std::move(text);
      break;
    }
  }
  ::close(fd);
  return result;
}

}  // namespace curve_probe::exporter
