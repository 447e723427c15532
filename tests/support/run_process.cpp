// Child processes for tests: fork/exec with pipes for both outputs and a hard time limit.
#include "run_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace curve_probe::testing {
namespace {

// Runs a program by fork and execve, gathers both its outputs through pipes until they end or the
// time limit passes, then reaps it and reports how it ended. run_process builds the arguments and
// environment before the fork, so the child only rearranges descriptors and limits and then
// executes. The parent closes its copies of the write ends, since the pipes could not reach their
// end otherwise. Its poll loop hands ready pipes to drain, which clears a stream's flag at the
// end, and the loop stops when both flags are clear.
void drain(int fd, std::string& into, bool& open) {
  std::array<char, 65536> buffer{};
  const ssize_t n = ::read(fd, buffer.data(), buffer.size());
  if (n > 0) {
    into.append(buffer.data(), static_cast<std::size_t>(n));
  } else if (n == 0 || errno != EINTR) {
    // An interrupted read leaves the stream open for the next poll; any other error ends it, or
    // the loop would keep coming back to it.
    open = false;
  }
}

// This process's environment with `changes` made, built before the fork: the child of a
// threaded parent may call nothing that allocates or locks (setenv does both) before its exec.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    bool changed = false;
    for (const auto& change : changes) changed = changed || change.first == name;
    // Changed names are left out here and added below only if they have a value, so a change
    // without one removes the variable.
    if (!changed) entries.emplace_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
  int out_pipe[2];
  int err_pipe[2];
  // The flag closes the pipe's own descriptors at exec. The copies dup2 makes do not carry it, so
  // the program keeps its outputs.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // `argv` points into these strings, so `storage` must not change once the pointers are taken;
  // `env_storage` and `envp` are bound the same way.
  std::vector<std::string> storage;
  storage.push_back(program);
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_storage = child_environment(options.env);
  std::vector<char*> envp;
  envp.reserve(env_storage.size() + 1);
  for (auto& s : env_storage) envp.push_back(s.data());
  envp.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (options.stdin_path) {
      const int fd = ::open(options.stdin_path->c_str(), O_RDONLY);
      // _exit leaves out the exit handlers and buffered output inherited from the parent. The
      // caller sees 126 for a failed preparation and 127 for a failed execve.
      if (fd < 0) ::_exit(126);
      ::dup2(fd, STDIN_FILENO);
    }
    if (options.stdout_path) {
      // An empty path means the program starts with no standard output at all. With either kind of
      // path nothing reaches the pipe, and `out` stays empty.
      if (options.stdout_path->empty()) {
        ::close(STDOUT_FILENO);
      } else {
        // There is no O_CREAT, so the file has to exist.
        const int fd = ::open(options.stdout_path->c_str(), O_WRONLY);
        if (fd < 0) ::_exit(126);
        ::dup2(fd, STDOUT_FILENO);
      }
    } else {
      ::dup2(out_pipe[1], STDOUT_FILENO);
    }
    ::dup2(err_pipe[1], STDERR_FILENO);
    // Inherited descriptors from 3 up are closed so that they do not use up the lowered limit.
    // This has to follow the dup2 calls, as it closes the pipe ends too.
    if (options.open_files_limit) {
      ::close_range(3, ~0U, 0);
      rlimit limit{};
      if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
      // Only the soft limit changes; the hard one is written back as read.
      limit.rlim_cur = *options.open_files_limit;
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  ProcessResult result;
  bool out_open = true;
  bool err_open = true;
  const auto deadline = start + options.time_limit;
  while (out_open || err_open) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      // Output gathered before the limit is kept, and the killed child is still reaped below.
      result.timed_out = true;
      break;
    }
    // poll skips a negative descriptor, so a finished stream does not wake the loop again and
    // again.
    std::array<pollfd, 2> fds{
        {{out_open ? out_pipe[0] : -1, POLLIN, 0}, {err_open ? err_pipe[0] : -1, POLLIN, 0}}};
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // Any event counts, not just POLLIN: a hangup without data must reach read for the end to be
    // noticed.
    if (fds[0].revents != 0) drain(out_pipe[0], result.out, out_open);
    if (fds[1].revents != 0) drain(err_pipe[0], result.err, err_open);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    // "a\nb" and "a\nb\n" both give two lines, while an empty line in the middle is kept and empty
    // text gives none.
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace curve_probe::testing
