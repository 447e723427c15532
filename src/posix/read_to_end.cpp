// One read loop over poll and read, each wait bounded by the deadline.
#include "posix/read_to_end.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

namespace curve_probe {

// Opens a descriptor and gathers its bytes into one string. With a deadline, each pass polls
// before it reads, so the wait happens in poll, where the time left and the stop descriptor can
// end it. Without one, the loop goes straight to read.
Result<FileDescriptor, PosixError> open_for_reading(const std::string& path, bool without_waiting) {
  FileDescriptor fd(
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (without_waiting ? O_NONBLOCK : 0)));
  if (!fd) return Err{PosixError::last("open")};
  return fd;
}

Result<std::string, ReadFailure> read_to_end(int fd, std::size_t most, const ReadWithin* within) {
  std::string text;
  std::array<char, 65536> buffer{};
  for (;;) {
    if (within != nullptr) {
      using Clock = std::chrono::steady_clock;
      // Rounded up, so that 0.4 ms left waits 1 ms; rounded down it would be 0 and end the read
      // early.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(within->until - Clock::now()).count();
      if (left <= 0) return Err{ReadFailure{ReadFailure::Kind::TooSlow, 0}};
      std::array<pollfd, 2> waits{pollfd{fd, POLLIN, 0}, pollfd{within->stop_fd, POLLIN, 0}};
      const int ready = ::poll(waits.data(), within->stop_fd >= 0 ? 2 : 1, static_cast<int>(left));
      if (ready < 0 && errno != EINTR) return Err{ReadFailure{ReadFailure::Kind::System, errno}};
      // Timed out or interrupted: the next pass works out the time left afresh and reports TooSlow
      // once none remains.
      if (ready <= 0) continue;
      // Looked at before the data, so a stop wins when both are ready.
      if (within->stop_fd >= 0 && waits[1].revents != 0) {
        return Err{ReadFailure{ReadFailure::Kind::Stopped, 0}};
      }
      if (waits[0].revents == 0) continue;
    }
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got == 0) return text;
    if (got < 0) {
      // A non-blocking descriptor that polled readable may still have nothing: poll again.
      if (errno == EINTR || (within != nullptr && errno == EAGAIN)) continue;
      return Err{ReadFailure{ReadFailure::Kind::System, errno}};
    }
    text.append(buffer.data(), static_cast<std::size_t>(got));
    if (text.size() > most) {
      // With `most` 10, a first read of 500 bytes is cut to 11.
      text.resize(most + 1);
      return text;
    }
  }
}

}  // namespace curve_probe
