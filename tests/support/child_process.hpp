// A built program running beside a test as a child process, its standard output read line by
// line while it runs, for tests that talk to it, signal it or kill it along the way.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace curve_probe::testing {

class ChildProcess {
 public:
  // Starts `program` with `args` (argv[0] is `program`), its standard output on a pipe (and its
  // standard error too with `with_stderr`). Throws std::runtime_error when it cannot be started.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               bool with_stderr = false);
  // Kills the child if it still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next whole line of output; nothing at the end of the output or after `limit`.
  std::optional<std::string> next_line(std::chrono::milliseconds limit);

  // The rest of the next line that starts with `prefix`, skipping other lines; nothing at the end
  // of the output or after `limit`.
  std::optional<std::string> line_starting(std::string_view prefix,
                                           std::chrono::milliseconds limit);

  // Sends `signal`, then reads the rest of the output into `rest` until it ends. The exit status,
  // or nothing when the child did not end within `limit` (it is then killed) or ended by a signal.
  std::optional<int> stop_with(int signal, std::string& rest, std::chrono::milliseconds limit);

  // SIGKILL, then waits for the child to be gone. Idempotent.
  void kill();

  pid_t pid() const noexcept { return pid_; }

 private:
  int reap();

  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  bool output_ended_ = false;
};

// A figure of /proc/<pid>/status in bytes: "VmHWM" (the peak resident memory so far), "VmRSS"
// (the resident memory now); nothing once the process is gone.
std::optional<std::uint64_t> memory_figure(pid_t pid, std::string_view field);

// The descriptors `pid` holds open (the entries of /proc/<pid>/fd); 0 once the process is gone.
std::size_t open_descriptors(pid_t pid);

// ASAN_OPTIONS as this process has it, with AddressSanitizer's own holding of freed memory off
// (its quarantine, and its keeping of freed pages from the system): the memory figures of a child
// given it are then the program's, in a sanitizer build as in any other, which ignores it.
std::string asan_options_for_memory_figures();

}  // namespace curve_probe::testing
