// curve-probe-node as a process: the dest= and port= lines a script reads, serving, the per-request
// line, the clean end on SIGINT and SIGTERM, help and refusals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "curve_client.hpp"
#include "node/local_node.hpp"
#include "node/node_command_line.hpp"
#include "run_process.hpp"

namespace curve_probe::node {
namespace {

using namespace std::chrono_literals;
using testing::CurveClient;
using testing::LEDGER_STATUS_REQUEST;

// Starts the built node program and checks it from outside, through its output, its exit status
// and its replies to a CURVE client. ChildNode owns the process, the read end of its output pipe
// and the text read but not yet returned. A serving test first reads the two announcement lines,
// since they give the key and port the client needs, then exchanges messages, and lastly stops the
// child and looks at what output is left. Runs that end by themselves go through run_process
// instead.
const std::string BINARY = CURVE_PROBE_NODE_BINARY;
constexpr auto LIMIT = 30s;  // generous: nothing here takes more than a fraction of a second

// The node running as a child process, its standard output read line by line.
class ChildNode {
 public:
  // Both pipe ends close on exec, but the copy that dup2 puts on standard output does not inherit
  // that flag, so the node keeps just that one.
  explicit ChildNode(const std::vector<std::string>& args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> storage{BINARY};
    storage.insert(storage.end(), args.begin(), args.end());
    // The pointers lead into storage, which must not change from here on. execv needs the null
    // pointer at the end, and everything is allocated before the fork.
    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    // The child makes only plain system calls. If execv fails, _exit ends it with 127 without
    // running the destructors or flushing the buffers copied from the test process.
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::execv(BINARY.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent has just closed its write end. Left open, it would keep the pipe alive after the
    // child is gone, and the end of output would not be seen.
    out_ = out[0];
  }
  ~ChildNode() {
    // stop_with leaves pid_ at -1 once the child is reaped, so an id the system may have reused is
    // not killed here.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      reap();
    }
    ::close(out_);
  }
  // A copy would kill the same process and close the same descriptor a second time.
  ChildNode(const ChildNode&) = delete;
  ChildNode& operator=(const ChildNode&) = delete;

  // The next whole line of output, or nothing at the end of output or after `limit`.
  std::optional<std::string> next_line(std::chrono::milliseconds limit = LIMIT) {
    // The deadline is fixed once, so output arriving in small pieces cannot stretch the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // One read may bring several lines. If dest= and port= arrive together, the second call
      // answers from the buffer without polling.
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
      // An interrupted poll goes round again with the remaining time worked out afresh.
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      std::array<char, 4096> chunk{};
      const ssize_t n = ::read(out_, chunk.data(), chunk.size());
      if (n <= 0) {
        // Both a timeout and the end of output return nothing, and this flag is how stop_with
        // tells them apart.
        output_ended_ = true;
        return std::nullopt;
      }
      buffer_.append(chunk.data(), static_cast<std::size_t>(n));
    }
  }

  // Sends `signal`, then reads the rest of the output into `rest` until it ends. The exit
  // status, or nothing when the process did not end in time or not by exiting.
  std::optional<int> stop_with(int signal, std::string& rest) {
    ::kill(pid_, signal);
    while (auto line = next_line()) rest += *line + "\n";
    // A last line without a line break is not returned by next_line and is still in the buffer.
    rest += buffer_;
    // The child is killed first because reap waits without a limit and could otherwise hang the
    // test.
    if (!output_ended_) {
      ::kill(pid_, SIGKILL);
      reap();
      return std::nullopt;
    }
    // Output ends when the process does, so this wait is short.
    const int status = reap();
    // A process that the signal itself killed has no exit status, so a test expecting 0 passes
    // only if the node exited on its own.
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
  }

 private:
  int reap() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  bool output_ended_ = false;
};

// Reads the two lines a script waits for: the dest and the port.
struct Announced {
  std::string dest;
  std::uint16_t port = 0;
};
Announced read_announcement(ChildNode& child) {
  const auto dest = child.next_line();
  const auto port = child.next_line();
  if (!dest || !dest->starts_with("dest=") || !port || !port->starts_with("port=")) {
    // ADD_FAILURE records the problem without returning, as the fatal assertions cannot be used in
    // a function that returns a value. Callers stop on the port of 0 returned here.
    ADD_FAILURE() << "no dest=/port= lines: " << dest.value_or("(none)") << " / "
                  << port.value_or("(none)");
    return {};
  }
  // Both prefixes are five characters long, so port=9702 gives 9702.
  return {dest->substr(5), static_cast<std::uint16_t>(std::stoi(port->substr(5)))};
}

TEST(NodeProcess, AnnouncesServesShowsEachRequestAndEndsCleanlyOnASignal) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    ChildNode child({});
    const auto [dest, port] = read_announcement(child);
    ASSERT_NE(port, 0);
    const auto server_key = testing::server_key_from_dest(dest);
    ASSERT_TRUE(server_key) << dest;

    const std::string identity = "IdentityOfThisTestClient0123456789abcdefghi=";
    CurveClient client(port, *server_key, identity);
    ASSERT_TRUE(client.send({LEDGER_STATUS_REQUEST}));
    const auto reply = client.receive(LIMIT);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, std::vector<std::string>{std::string(ANSWER_TEXT)});
    // A single-frame request is logged without a frame count. Reading the line here also leaves
    // nothing for the rest checked below.
    EXPECT_EQ(child.next_line(), "request from " + identity + ": 129 bytes");

    std::string rest;
    EXPECT_EQ(child.stop_with(signal, rest), 0);
    EXPECT_EQ(rest, "");
  }
}

// The test derives the key pair from the same seed with libsodium, so the announced dest must
// decode to exactly that public key.
TEST(NodeProcess, SeedAndModeReachTheNode) {
  ASSERT_GE(sodium_init(), 0);
  std::array<std::uint8_t, 32> seed{};
  seed.fill(0x5a);
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key{};
  crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
  std::string hex;
  for (int i = 0; i < 32; ++i) hex += "5a";

  ChildNode child({"--seed", hex, "--mode", "two-frames"});
  const auto [dest, port] = read_announcement(child);
  ASSERT_NE(port, 0);
  EXPECT_EQ(testing::base58_decode(dest),
            std::vector<std::uint8_t>(public_key.begin(), public_key.end()));
  CurveClient client(port, testing::server_key_from_dest(dest).value_or(""), "seeded");
  ASSERT_TRUE(client.send({"x", "yz"}));
  const auto reply = client.receive(LIMIT);
  ASSERT_TRUE(reply);
  // The explicit length keeps the zero byte; without it the string would end after 0xff.
  EXPECT_EQ(*reply,
            (std::vector<std::string>{std::string("\xff\x00", 2), std::string(ANSWER_TEXT)}));

  std::string rest;
  EXPECT_EQ(child.stop_with(SIGTERM, rest), 0);
  // The frames hold 1 and 2 bytes, so the line says 3 bytes in 2 frames. It was not read earlier,
  // so it turns up in the rest.
  EXPECT_EQ(rest, "request from seeded: 3 bytes in 2 frames\n");
}

TEST(NodeProcess, HelpAndRefusals) {
  struct Case {
    std::vector<std::string> args;
    int exit_status;
    std::string out;
    std::string err_part;
  };
  // The exit status separates the outcomes: 0 for help, 2 for a refused command line, and 1 when
  // the options are fine but the address cannot be bound.
  const Case cases[] = {
      {{"--help"}, 0, std::string(NODE_HELP_TEXT), ""},
      {{"-h", "--bogus"}, 0, std::string(NODE_HELP_TEXT), ""},
      {{"--bogus"}, 2, "", "curve-probe-node: unknown option --bogus\n"},
      {{"--mode"}, 2, "", "option --mode needs a value"},
      {{"--address", "no-such-interface"}, 1, "", "cannot bind tcp://no-such-interface:*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto result = curve_probe::testing::run_process(BINARY, c.args);
    EXPECT_EQ(result.exit_status, c.exit_status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_NE(result.err.find(c.err_part), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace curve_probe::node
