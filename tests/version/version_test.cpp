// The version line: its form, the project's version, and the libraries' versions at run time.
#include "version/version.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <zmq.h>

#include <regex>
#include <string>

namespace curve_probe {
namespace {

// Checks the line built for each program name against one pattern, then compares its captured
// parts with the expected project version and with what the loaded libzmq and libsodium report
// about themselves.
TEST(VersionLine, NamesTheProgramTheProjectAndTheLoadedLibraries) {
  EXPECT_EQ(project_version(), CURVE_PROBE_EXPECTED_VERSION);
  int major = 0;
  int minor = 0;
  int patch = 0;
  zmq_version(&major, &minor, &patch);
  const std::string zmq =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);

  static constexpr const char* PROGRAMS[] = {"curve-probe", "curve-probe-node",
                                             "curve-probe-exporter"};
  const std::regex form(
      R"(([a-z-]+) (\d+\.\d+\.\d+) \(libzmq (\d+\.\d+\.\d+), libsodium ([^ ,()]+)\))");
  for (const char* program : PROGRAMS) {
    SCOPED_TRACE(program);
    // The line needs a name of its own: the matches in `parts` point into it.
    const std::string line = version_line(program);
    std::smatch parts;
    // The whole line must match, and a mismatch ends the test before empty parts are compared.
    ASSERT_TRUE(std::regex_match(line, parts, form)) << line;
    EXPECT_EQ(parts[1], program);
    EXPECT_EQ(parts[2], CURVE_PROBE_EXPECTED_VERSION);
    EXPECT_EQ(parts[3], zmq);
    EXPECT_EQ(parts[4], sodium_version_string());
  }
}

}  // namespace
}  // namespace curve_probe
