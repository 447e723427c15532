// SIGTERM at each moment of a large pool run, in every format: before its targets file is read,
// while it is read, while the targets are probed and once the report is being written. The
// report is whole every time, each target in it once, and the exit status says what it says.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "hostile_peer.hpp"
#include "pool_report_reading.hpp"
#include "scratch_folder.hpp"
#include "targets.hpp"
#include "wait_until.hpp"

namespace curve_probe::e2e {
namespace {

using namespace std::chrono_literals;

// More targets than a pipe holds in lines and than the run probes at once.
constexpr int TARGETS = 2000;
constexpr auto LIMIT = std::chrono::milliseconds(60s);

enum class Moment {
  BeforeTheTargetsAreRead,  // the file is a FIFO that nothing was written to yet
  WhileTheyAreRead,         // the FIFO holds half of the lines
  WhileProbing,             // a silent peer holds a connection
  WhileTheReportIsWritten,  // its first line is out (jsonl: every line is out)
};

const char* name_of(Moment moment) {
  switch (moment) {
    case Moment::BeforeTheTargetsAreRead:
      return "before the targets are read";
    case Moment::WhileTheyAreRead:
      return "while they are read";
    case Moment::WhileProbing:
      return "while probing";
    case Moment::WhileTheReportIsWritten:
      return "while the report is written";
  }
  return "";
}

// The writing end of a FIFO, once the run has opened it for reading.
class FifoWriter {
 public:
  explicit FifoWriter(const std::string& path) {
    // A run that the signal ended has closed its end: the writes then fail with EPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    // Without a reader, a non-blocking open fails with ENXIO.
    testing::wait_until(
        [&] {
          fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          return fd_ >= 0 || errno != ENXIO;
        },
        LIMIT, 5ms);
    if (fd_ < 0) throw std::runtime_error("the run never opened its targets FIFO");
    // Left non-blocking: the writes below wait for the run to read, within LIMIT.
  }
  ~FifoWriter() { close(); }
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;

  // As much of `bytes` as the run reads: none once it has gone. A run that stops reading for
  // LIMIT fails the test.
  void write(std::string_view bytes) const {
    const auto deadline = std::chrono::steady_clock::now() + LIMIT;
    while (!bytes.empty()) {
      const ssize_t wrote = ::write(fd_, bytes.data(), bytes.size());
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0 && errno == EPIPE) return;
      if (wrote < 0 && errno == EAGAIN) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd writable{fd_, POLLOUT, 0};
        if (left.count() <= 0 || ::poll(&writable, 1, static_cast<int>(left.count())) == 0) {
          throw std::runtime_error("the run stopped reading its targets FIFO");
        }
        continue;
      }
      if (wrote < 0) throw std::runtime_error("writing the targets FIFO failed");
      bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Until the report is being written, the signal stops the run: every target is in the report,
// none of them probed to its end, and the status is the signal's.
TEST(PoolSignals, ASignalBeforeTheReportGivesItWholeWithEveryTargetInterrupted) {
  auto key = make_target(Peer::ClosedPort);
  ASSERT_TRUE(key) << key.error();
  for (const Moment moment :
       {Moment::BeforeTheTargetsAreRead, Moment::WhileTheyAreRead, Moment::WhileProbing}) {
    for (const std::string& format : POOL_FORMATS) {
      SCOPED_TRACE(std::string(name_of(moment)) + ", " + format);
      // A peer of this run's own: the last connections of the run before may still be coming
      // in to a shared one, and its count would not say that this run has begun probing.
      const testing::SilentTcpPeer silent;
      const std::string content = targets_at(key.value().dest, silent.port(), TARGETS);
      const testing::ScratchFolder scratch;
      const std::string path = scratch.path() + "/pool.txt";
      if (moment == Moment::WhileProbing) {
        std::ofstream(path, std::ios::binary) << content;
      } else {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      }
      testing::ChildProcess run(CURVE_PROBE_BINARY,
                                {"--targets", path, "--timeout", "60", "--output", format});
      if (moment == Moment::WhileProbing) {
        ASSERT_TRUE(silent.wait_for_connections(1, LIMIT));
        ::kill(run.pid(), SIGTERM);
      } else {
        FifoWriter fifo(path);
        const std::size_t half = content.find('\n', content.size() / 2) + 1;
        if (moment == Moment::WhileTheyAreRead) fifo.write(content.substr(0, half));
        ::kill(run.pid(), SIGTERM);
        fifo.write(content.substr(moment == Moment::WhileTheyAreRead ? half : 0));
      }
      std::string out;
      const auto status = run.stop_with(0, out, LIMIT);
      EXPECT_EQ(status, format == "nagios" ? 3 : 128 + SIGTERM);
      const PoolReport report = read_report(format, out);
      expect_every_target_once(report, TARGETS);
      EXPECT_TRUE(every_reason_is(report, format == "nagios" ? "U" : "interrupted"));
      EXPECT_EQ(report.says_interrupted, format != "jsonl");
    }
  }
}

// Once the report is being written, the run has ended: a signal changes nothing in it or in the
// status, which are those of the finished run (jsonl's lines are all out before the run ends, so
// there the signal may still find it running and end it with its status).
TEST(PoolSignals, ASignalWhileTheReportIsWrittenLeavesTheFinishedRunAsItIs) {
  auto closed = make_target(Peer::ClosedPort);
  ASSERT_TRUE(closed) << closed.error();
  const std::string content = targets_at(
      closed.value().dest, static_cast<std::uint16_t>(std::stoi(closed.value().port)), TARGETS);
  for (const std::string& format : POOL_FORMATS) {
    SCOPED_TRACE(std::string(name_of(Moment::WhileTheReportIsWritten)) + ", " + format);
    const testing::ScratchFolder scratch;
    const std::string path = scratch.file("pool.txt", content);
    testing::ChildProcess run(CURVE_PROBE_BINARY,
                              {"--targets", path, "--timeout", "5", "--tries-count", "1",
                               "--fail-fast", "--output", format});
    std::string out;
    const int before_the_signal = format == "jsonl" ? TARGETS : 1;
    for (int i = 0; i < before_the_signal; ++i) {
      const auto line = run.next_line(LIMIT);
      ASSERT_TRUE(line) << i;
      out += *line + "\n";
    }
    const auto status = run.stop_with(SIGTERM, out, LIMIT);
    const PoolReport report = read_report(format, out);
    expect_every_target_once(report, TARGETS);
    EXPECT_TRUE(every_reason_is(report, format == "nagios" ? "U" : "refused"));
    EXPECT_FALSE(report.says_interrupted);
    if (format == "jsonl") {
      EXPECT_TRUE(status == 1 || status == 128 + SIGTERM) << status.value_or(-1);
    } else {
      EXPECT_EQ(status, format == "nagios" ? 2 : 1);
    }
  }
}

}  // namespace
}  // namespace curve_probe::e2e
