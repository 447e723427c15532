// --version of the built programs: one version line on standard output, nothing else, status 0.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "run_process.hpp"

namespace curve_probe::e2e {
namespace {

TEST(Version, EachProgramPrintsOneVersionLineAndExitsZero) {
  struct Case {
    const char* binary;
    const char* program;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {CURVE_PROBE_BINARY, "curve-probe", {"--version"}},
      // Read like --help: it ends the reading, so a value not yet read cannot stop the run.
      {CURVE_PROBE_BINARY, "curve-probe", {"--dest", "x", "--version", "--timeout", "bad"}},
      {CURVE_PROBE_BINARY, "curve-probe", {"--output", "json", "--version"}},
      {CURVE_PROBE_NODE_BINARY, "curve-probe-node", {"--version"}},
      {CURVE_PROBE_NODE_BINARY, "curve-probe-node", {"--mode", "silent", "--version", "--bogus"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto result = testing::run_process(c.binary, c.args);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    const std::regex line(std::string(c.program) + " " + CURVE_PROBE_VERSION +
                          R"( \(libzmq \d+\.\d+\.\d+, libsodium \d+\.\d+\.\d+\)\n)");
    EXPECT_TRUE(std::regex_match(result.out, line)) << result.out;
  }
}

}  // namespace
}  // namespace curve_probe::e2e
