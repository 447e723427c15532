// curve-probe-node as a child process that a test can kill at any moment.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace curve_probe::e2e {

class ChildNode {
 public:
  // Starts curve-probe-node with `args` and reads its dest= and port= lines. Throws
  // std::runtime_error when it cannot be started or does not tell them.
  explicit ChildNode(const std::vector<std::string>& args);
  // Kills the child if it still runs.
  ~ChildNode();
  ChildNode(const ChildNode&) = delete;
  ChildNode& operator=(const ChildNode&) = delete;

  const std::string& dest() const { return dest_; }
  const std::string& port() const { return port_; }

  // Waits for the next line of output that starts with `prefix`, skipping other lines, and gives
  // the rest of it; nothing after `limit` or at the end of the output.
  std::optional<std::string> line_starting(std::string_view prefix,
                                           std::chrono::milliseconds limit);

  // SIGKILL, then waits for the child to be gone. Idempotent.
  void kill();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::string dest_;
  std::string port_;
};

}  // namespace curve_probe::e2e
