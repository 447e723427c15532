// curve-probe-node as a child process that a test can kill at any moment.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.hpp"

namespace curve_probe::e2e {

class ChildNode {
 public:
  // Starts curve-probe-node with `args` and reads its dest= and port= lines. Throws
  // std::runtime_error when it cannot be started or does not tell them.
  explicit ChildNode(const std::vector<std::string>& args);

  const std::string& dest() const { return dest_; }
  const std::string& port() const { return port_; }

  // Waits for the next line of output that starts with `prefix`, skipping other lines, and gives
  // the rest of it; nothing after `limit` or at the end of the output.
  std::optional<std::string> line_starting(std::string_view prefix,
                                           std::chrono::milliseconds limit) {
    return process_.line_starting(prefix, limit);
  }

  // SIGKILL, then waits for the child to be gone. Idempotent.
  void kill() { process_.kill(); }

 private:
  testing::ChildProcess process_;
  std::string dest_;
  std::string port_;
};

}  // namespace curve_probe::e2e
