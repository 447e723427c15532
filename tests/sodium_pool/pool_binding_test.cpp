// The built programs: libzmq's calls of sodium_allocarray and sodium_free resolve to the pool in
// curve-probe and curve-probe-exporter (with the pool built in), and those of crypto_box,
// crypto_box_open and crypto_box_beforenm to the key cache (with it built in); all of them to
// libsodium in curve-probe-node, as the dynamic loader itself reports.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "run_process.hpp"

namespace curve_probe::sodium_pool {
namespace {

// The file libzmq's reference to `symbol` is bound to, from the loader's LD_DEBUG=bindings lines.
std::string bound_to(const std::string& loader_lines, const std::string& symbol) {
  const std::regex line(
      R"(binding file \S*/libzmq\.so\.\d+ \[0\] to (\S+) \[0\]: normal symbol `)" + symbol + "'");
  std::smatch found;
  if (!std::regex_search(loader_lines, found, line)) return "(no binding)";
  return found[1].str();
}

TEST(SodiumPoolBinding, LibzmqsAllocationsAndBoxesGoToTheClientProgramsThemselves) {
  struct Case {
    const char* binary;
    bool pooled;
    bool cached;
  };
  const Case cases[] = {
      {CURVE_PROBE_BINARY, CURVE_PROBE_SODIUM_POOL_ON, CURVE_PROBE_KEY_CACHE_ON},
      {CURVE_PROBE_EXPORTER_BINARY, CURVE_PROBE_SODIUM_POOL_ON, CURVE_PROBE_KEY_CACHE_ON},
      {CURVE_PROBE_NODE_BINARY, false, false},
  };
  struct Symbol {
    const char* name;
    bool Case::*ours;
  };
  const Symbol symbols[] = {
      {"sodium_allocarray", &Case::pooled},   {"sodium_free", &Case::pooled},
      {"crypto_box", &Case::cached},          {"crypto_box_open", &Case::cached},
      {"crypto_box_beforenm", &Case::cached},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.binary);
    testing::ProcessOptions options;
    // Every reference bound at start, so that --version alone shows where each one goes.
    options.env = {{"LD_DEBUG", "bindings"}, {"LD_BIND_NOW", "1"}};
    const auto result = testing::run_process(c.binary, {"--version"}, options);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    for (const Symbol& symbol : symbols) {
      SCOPED_TRACE(symbol.name);
      const std::string target = bound_to(result.err, symbol.name);
      if (c.*symbol.ours) {
        EXPECT_EQ(target, c.binary);
      } else {
        EXPECT_TRUE(std::regex_search(target, std::regex(R"(/libsodium\.so\.\d+$)"))) << target;
      }
    }
  }
}

}  // namespace
}  // namespace curve_probe::sodium_pool
