// The Prometheus configurations and alert rules that come with the exporter, checked by promtool
// (Debian package prometheus): the example files as installed, the rules' ledger alerts on pools
// of made-up series, and every whole configuration or rule file that README.md shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "exporter_process.hpp"
#include "run_process.hpp"

namespace curve_probe::exporter {
namespace {

constexpr const char* PROMTOOL = "/usr/bin/promtool";

std::string source_path(const std::string& relative) {
  return std::string(CURVE_PROBE_SOURCE_DIR) + "/" + relative;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.is_open()) << "cannot read " << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// promtool's verdict: empty when it passed, else what it printed.
std::string promtool(const std::vector<std::string>& args) {
  const auto result = testing::run_process(PROMTOOL, args);
  if (result.exit_status == 0) return "";
  return "promtool exit " + std::to_string(result.exit_status) + ":\n" + result.out + result.err;
}

class PromtoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(PROMTOOL, X_OK) != 0) {
      GTEST_SKIP() << PROMTOOL << " is not installed (Debian package prometheus)";
    }
  }
};

TEST_F(PromtoolTest, ExampleConfigurationsAndRulesAreValid) {
  // check config reads the rule files a configuration names too.
  for (const std::string config : {"prometheus.yml", "prometheus-sd.yml"}) {
    SCOPED_TRACE(config);
    EXPECT_EQ(promtool({"check", "config", source_path("packaging/examples/" + config)}), "");
  }
  EXPECT_EQ(promtool({"check", "rules", source_path("packaging/examples/curve-rules.yml")}), "");
  EXPECT_EQ(promtool({"test", "rules", source_path("tests/exporter/curve_rules_test.yml")}), "");
}

// Each ```yaml block of README.md that is a whole configuration (it opens with scrape_configs:)
// or a whole rule file (groups:); the fragments between them are left out.
TEST_F(PromtoolTest, ReadmeConfigurationsAndRulesAreValid) {
  const std::string readme = read_all(source_path("README.md"));
  const std::regex block("```yaml\n([^`]*)```");
  const TempFile file("");
  int configs = 0;
  int rules = 0;
  for (auto it = std::sregex_iterator(readme.begin(), readme.end(), block);
       it != std::sregex_iterator(); ++it) {
    const std::string yaml = (*it)[1].str();
    const bool is_config = yaml.starts_with("scrape_configs:") || yaml.starts_with("global:");
    const bool is_rules = yaml.starts_with("groups:");
    if (!is_config && !is_rules) continue;
    SCOPED_TRACE(yaml);
    file.write(yaml);
    EXPECT_EQ(promtool({"check", is_config ? "config" : "rules", file.path()}), "");
    ++(is_config ? configs : rules);
  }
  // The scrape configurations with a static list and with /sd, and the alert rules.
  EXPECT_GE(configs, 2);
  EXPECT_GE(rules, 1);
}

}  // namespace
}  // namespace curve_probe::exporter
