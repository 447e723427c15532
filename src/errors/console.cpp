// Line output to standard output.
#include "errors/console.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "errors/fatal_stop.hpp"
#include "errors/text_sink.hpp"

namespace curve_probe {
namespace {

// Sends whole lines to standard output, or to a capture sink while one is installed. Each
// ScopedOutputCapture saves the sink it replaces and puts it back when destroyed, so nested
// captures must end in reverse order.
TextSink* capture_sink = nullptr;

}  // namespace

void print_line(std::string_view text) {
  if (capture_sink != nullptr) {
    (void)capture_sink->write(text);
    (void)capture_sink->write("\n");
    return;
  }
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  std::string_view rest = line;
  // A write may take only part of the line, so the loop goes on with what is left.
  while (!rest.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EBADF) return;  // no standard output: the line is dropped
    if (n <= 0) {
      // A write that returns 0 sets no errno, so EIO stands in.
      const int code = n < 0 ? errno : EIO;
      fatal_stop(std::string("printing to standard output failed: ") + std::strerror(code));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void prepare_standard_streams() noexcept {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int null_fd = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      // open returns the lowest free descriptor, often fd itself; closing it then would undo the
      // repair.
      if (null_fd >= 0 && null_fd != fd) {
        ::dup2(null_fd, fd);
        ::close(null_fd);
      }
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
}

ScopedOutputCapture::ScopedOutputCapture(TextSink& sink) noexcept : previous_(capture_sink) {
  capture_sink = &sink;
}

ScopedOutputCapture::~ScopedOutputCapture() { capture_sink = previous_; }

}  // namespace curve_probe
