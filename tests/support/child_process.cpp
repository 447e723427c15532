// Starting, reading, signalling and killing a child process.
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

namespace curve_probe::testing {

using namespace std::chrono_literals;

// Runs a program with its standard output, and on request its standard error, on one pipe that the
// parent reads line by line under a time limit. Bytes read ahead wait in buffer_ between calls, so
// next_line, line_starting and stop_with continue from one another. reap collects the exit status
// and sets pid_ to -1, which makes a later kill, such as the destructor's, do nothing. The free
// functions read a process's figures from /proc and build sanitizer options.
ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           bool with_stderr) {
  std::array<int, 2> out{};
  if (::pipe2(out.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> storage{program};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into storage, which is complete by now and must not change before execv.
  argv.reserve(storage.size() + 1);
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(out[0]);
    ::close(out[1]);
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    // The copies dup2 makes lack O_CLOEXEC, so they survive execv while the pipe's original ends
    // close.
    if (with_stderr) ::dup2(out[1], STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  out_ = out[0];
}

ChildProcess::~ChildProcess() {
  kill();
  ::close(out_);
}

std::optional<std::string> ChildProcess::next_line(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Buffered lines come before the deadline check, so one is returned even with no time left.
    // From "ab\ncd" the caller gets "ab", and "cd" stays for the next call.
    const auto end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return std::nullopt;
    pollfd item{out_, POLLIN, 0};
    const int ready = ::poll(&item, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    std::array<char, 4096> chunk{};
    const ssize_t n = ::read(out_, chunk.data(), chunk.size());
    if (n <= 0) {
      // Tells the end of output from a timeout, as both return nullopt; stop_with relies on it. An
      // unfinished last line stays in buffer_.
      output_ended_ = true;
      return std::nullopt;
    }
    buffer_.append(chunk.data(), static_cast<std::size_t>(n));
  }
}

std::optional<std::string> ChildProcess::line_starting(std::string_view prefix,
                                                       std::chrono::milliseconds limit) {
  // One deadline covers all the lines skipped, which are lost to later calls.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    auto line = next_line(left);
    if (!line) return std::nullopt;
    if (line->starts_with(prefix)) return line->substr(prefix.size());
  }
}

std::optional<int> ChildProcess::stop_with(int signal, std::string& rest,
                                           std::chrono::milliseconds limit) {
  ::kill(pid_, signal);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    auto line = next_line(left);
    if (!line) break;
    rest += *line + "\n";
  }
  // Adds a last line that had no newline.
  rest += buffer_;
  buffer_.clear();
  // Still open at the deadline: the process is killed and its status dropped, though rest keeps
  // what was read.
  if (!output_ended_) {
    kill();
    return std::nullopt;
  }
  // Output ends when the process does, so this wait is short.
  const int status = reap();
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

void ChildProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  reap();
}

int ChildProcess::reap() {
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return status;
}

std::optional<std::uint64_t> memory_figure(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  // The colon keeps a field from matching a longer name that begins with it.
  const std::string prefix = std::string(field) + ":";
  std::string line;
  while (std::getline(status, line)) {
    // stoull skips the leading blanks and stops at the unit: "  2048 kB" gives 2097152 bytes.
    if (line.starts_with(prefix)) return std::stoull(line.substr(prefix.size())) * 1024;  // kB
  }
  return std::nullopt;
}

std::size_t open_descriptors(pid_t pid) {
  std::error_code error;
  std::filesystem::directory_iterator entry("/proc/" + std::to_string(pid) + "/fd", error);
  // Zero also stands for a directory that could not be opened, such as that of a process already
  // gone.
  if (error) return 0;
  return static_cast<std::size_t>(std::distance(entry, std::filesystem::directory_iterator()));
}

std::string asan_options_for_memory_figures() {
  const char* const given = std::getenv("ASAN_OPTIONS");
  std::string options = given != nullptr ? given : "";
  if (!options.empty()) options += ':';
  return options + "quarantine_size_mb=0:allocator_release_to_os_interval_ms=0";
}

}  // namespace curve_probe::testing
