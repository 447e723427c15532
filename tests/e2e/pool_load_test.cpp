// A pool run of 50,000 targets stopped by SIGTERM while it probes, in every format: the report
// is whole, and how long the run takes from the signal to its end is written out.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "child_process.hpp"
#include "hostile_peer.hpp"
#include "pool_report_reading.hpp"
#include "targets.hpp"

namespace curve_probe::e2e {
namespace {

using namespace std::chrono_literals;

// Under AddressSanitizer a tenth as many: the report's wholeness is the same check, and the
// figure is measured on a plain build.
#if defined(__SANITIZE_ADDRESS__)
#define CURVE_PROBE_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CURVE_PROBE_TEST_SANITIZED 1
#endif
#endif
#ifdef CURVE_PROBE_TEST_SANITIZED
constexpr int TARGETS = 5000;
#else
constexpr int TARGETS = 50000;
#endif
constexpr auto LIMIT = std::chrono::milliseconds(120s);

TEST(PoolLoad, SigtermInALargeRunGivesTheWholeReportInEveryFormat) {
  const testing::SilentTcpPeer silent;
  auto key = make_target(Peer::ClosedPort);
  ASSERT_TRUE(key) << key.error();
  std::string pattern = "/tmp/pool_load_test_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  const std::string path = dir / "pool.txt";
  std::ofstream(path, std::ios::binary) << targets_at(key.value().dest, silent.port(), TARGETS);
  for (const std::string& format : POOL_FORMATS) {
    SCOPED_TRACE(format);
    const std::size_t connections = silent.connection_count();
    testing::ChildProcess run(CURVE_PROBE_BINARY,
                              {"--targets", path, "--timeout", "60", "--output", format});
    ASSERT_TRUE(silent.wait_for_connections(connections + 1, LIMIT));
    std::string out;
    const auto signalled = std::chrono::steady_clock::now();
    const auto status = run.stop_with(SIGTERM, out, LIMIT);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - signalled);
    std::cout << "SIGTERM to exit, " << TARGETS << " targets, " << format << ": " << took.count()
              << " ms\n";
    RecordProperty("sigterm_to_exit_ms_" + format, std::to_string(took.count()));
    EXPECT_EQ(status, format == "nagios" ? 3 : 128 + SIGTERM);
    const PoolReport report = read_report(format, out);
    expect_every_target_once(report, TARGETS);
    EXPECT_TRUE(every_reason_is(report, format == "nagios" ? "U" : "interrupted"));
  }
  std::error_code ignored;  // what is left behind in /tmp harms nothing
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace
}  // namespace curve_probe::e2e
