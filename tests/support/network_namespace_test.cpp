// A program run in a network namespace of its own reaches nothing, not even this machine's
// loopback, while the same program outside it does.
#include "network_namespace.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "run_process.hpp"

namespace curve_probe::testing {
namespace {

// A TCP listener on an ephemeral port of 127.0.0.1; connections wait in its backlog.
class Listener {
 public:
  Listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    listening_ = fd_ >= 0 && ::bind(fd_, raw, length) == 0 && ::listen(fd_, 8) == 0 &&
                 ::getsockname(fd_, raw, &length) == 0;
    port_ = ntohs(address.sin_port);
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool listening() const { return listening_; }
  unsigned port() const { return port_; }

 private:
  int fd_;
  bool listening_ = false;
  unsigned port_ = 0;
};

TEST(NetworkNamespace, CutsTheProgramOffEvenFromLoopback) {
  if (const auto problem = network_namespace_problem()) GTEST_SKIP() << *problem;
  const Listener listener;
  ASSERT_TRUE(listener.listening());
  // bash opens a TCP connection for a redirection to /dev/tcp/HOST/PORT.
  const std::vector<std::string> connect = {
      "-c", "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(listener.port())};

  const ProcessResult outside = run_process("/bin/bash", connect);
  EXPECT_EQ(outside.exit_status, 0) << outside.err;

  const Command isolated = in_own_network_namespace("/bin/bash", connect);
  const ProcessResult inside = run_process(isolated.program, isolated.args);
  EXPECT_NE(inside.exit_status, 0);
  EXPECT_NE(inside.err.find("Network is unreachable"), std::string::npos) << inside.err;
}

}  // namespace
}  // namespace curve_probe::testing
