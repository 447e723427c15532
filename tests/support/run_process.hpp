// Runs a built program as a child process and collects what it printed, for process-level tests.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace curve_probe::testing {

struct ProcessResult {
  int exit_status = -1;  // the exit status, or -1 when the child ended by a signal
  int signal = 0;        // the signal that ended the child, 0 when it exited
  bool timed_out = false;
  std::string out;  // standard output
  std::string err;  // standard error
  std::chrono::milliseconds elapsed{0};
};

struct ProcessOptions {
  // Variables set (or, with no value, removed) on top of this process's environment.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // A file read as standard input instead of this process's own.
  std::optional<std::string> stdin_path;
  // Where standard output goes instead of a pipe: a path such as "/dev/full", or "" to close it.
  std::optional<std::string> stdout_path;
  // The child's soft limit of open files (RLIMIT_NOFILE), its descriptors past standard error
  // closed, so that the limit leaves it exactly `limit - 3` descriptors of its own.
  std::optional<unsigned> open_files_limit;
  // The child is killed after this long; generous, since tests never fail on speed alone.
  std::chrono::milliseconds time_limit{std::chrono::seconds(60)};
};

// Runs `program` with `args` (argv[0] is `program` itself) and waits for it to end.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options = {});

// Splits `text` into lines at each "\n"; a last line without a line break is kept as is.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace curve_probe::testing
