// The options both command-line readers take: read alike, refused alike, and skipped alike by the
// choice between a single run and a pool run.
#include "main/shared_options.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errors/fatal_stop.hpp"
#include "main/pool_command_line.hpp"
#include "main/single_command_line.hpp"

namespace curve_probe {
namespace {

// What the two readers made of the same arguments: probe and report come from the single run, pool
// from the pool run. A part keeps its defaults when its reader returned something other than
// options.
struct Read {
  ProbeOptions probe;
  ReportOptions report;
  PoolOptions pool;
};

// Adds the program name in front. Only pointers are copied, so the texts must outlive the result.
std::vector<const char*> argv_of(const std::vector<const char*>& args) {
  std::vector<const char*> argv = {"curve-probe"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// The same options read by both readers; the pool's with a targets file added.
Read read_both(std::vector<const char*> args) {
  Read read;
  // A named vector, since the sequence walks over it while the reader runs.
  const std::vector<const char*> single = argv_of(args);
  ArgumentSequence single_args(single);
  CommandLine line = read_command_line(single_args, read.report);
  EXPECT_TRUE(std::holds_alternative<ProbeOptions>(line));
  // get_if and not std::get: the line above has already recorded a wrong alternative, and the
  // helper can then still return instead of throwing.
  if (auto* options = std::get_if<ProbeOptions>(&line)) read.probe = *options;

  // Changes the function's own copy of the arguments, after the single run has read them.
  // {"--timeout", "7"} becomes {"--targets", "f", "--timeout", "7"}, the least that makes it a
  // pool run.
  args.insert(args.begin(), {"--targets", "f"});
  const std::vector<const char*> pool = argv_of(args);
  ArgumentSequence pool_args(pool);
  PoolFormat format = PoolFormat::Text;
  PoolCommandLine pool_line = read_pool_command_line(pool_args, format);
  EXPECT_TRUE(std::holds_alternative<PoolOptions>(pool_line));
  if (auto* options = std::get_if<PoolOptions>(&pool_line)) read.pool = *options;
  return read;
}

TEST(SharedOptions, BothReadersKeepEachSharedOptionAlike) {
  // Rows without expected values, because the readers are compared with each other. Both must take
  // a negative timeout, zero tries and a leading plus sign, and both must let a repeated option
  // replace its earlier value, as 3 replaces -1 in the third row.
  const struct {
    std::vector<const char*> args;
  } cases[] = {
      {{"--fail-fast"}},  // the defaults
      {{"--timeout", "7", "--tries-count", "2"}},
      {{"--timeout", "-1", "--tries-count", "0", "--timeout", "+3"}},
      {{"--explain", "--fail-fast", "--exit-code"}},
      {{"--warning", "0.25", "--critical", "1"}},
      {{"--critical", "0.000001", "--warning", "86400", "--critical", "2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::vector<std::string>(c.args.begin(), c.args.end())));
    const Read read = read_both(c.args);
    EXPECT_EQ(read.probe.timeout, read.pool.timeout);
    EXPECT_EQ(read.probe.tries_count, read.pool.tries_count);
    EXPECT_EQ(read.report.explain, read.pool.explain);
    // The flag sets both; only its default differs: a pool run settles at once unless told not
    // to, a single run waits unless told not to.
    const bool flag =
        std::find(c.args.begin(), c.args.end(), std::string_view("--fail-fast")) != c.args.end();
    // The single run starts with the setting off, so here it is true exactly in the rows that
    // contain the flag.
    EXPECT_EQ(read.report.fail_fast, flag);
    EXPECT_TRUE(read.pool.fail_fast);
    EXPECT_EQ(read.report.warning_us, read.pool.warning_us);
    EXPECT_EQ(read.report.critical_us, read.pool.critical_us);
  }
  // Fixed numbers, since two readers that both dropped a value would still agree in the loop
  // above. 0.25 s must arrive as 250'000 microseconds.
  const Read read = read_both({"--timeout", "7", "--warning", "0.25", "--explain"});
  EXPECT_EQ(read.pool.timeout, 7);
  EXPECT_EQ(read.pool.warning_us, 250'000);
  EXPECT_TRUE(read.pool.explain);
}

TEST(SharedOptions, BothReadersRefuseABadValueWithOneMessage) {
  // The integers lie one step outside their ranges: 9223372036854775808 is one above the largest
  // 64-bit value, -2147483649 one below the smallest 32-bit one. 0.0000005 has seven decimals. The
  // minus sign is an invalid digit for --critical, although --timeout accepts a negative number.
  const struct {
    std::vector<const char*> args;
    const char* message;
  } cases[] = {
      {{"--timeout", "abc"},
       "the value \"abc\" of --timeout is not a valid integer: invalid digit"},
      {{"--timeout", "9223372036854775808"},
       "the value \"9223372036854775808\" of --timeout is not a valid integer: too large"},
      {{"--tries-count", "-2147483649"},
       "the value \"-2147483649\" of --tries-count is not a valid integer: too small"},
      {{"--warning", "0.0000005"},
       "the value \"0.0000005\" of --warning is not a valid number of seconds: more than 6 "
       "decimals"},
      {{"--critical", "-1"},
       "the value \"-1\" of --critical is not a valid number of seconds: invalid digit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const std::vector<const char*> single = argv_of(c.args);
    ArgumentSequence single_args(single);
    ReportOptions report;
    try {
      (void)read_command_line(single_args, report);
      // Records the failure without leaving the loop body, so the pool reader is still tried with
      // the same arguments.
      ADD_FAILURE() << "the single run read it";
    } catch (const FatalStop& stop) {
      EXPECT_EQ(stop.message(), c.message);
      EXPECT_EQ(stop.kind(), StopKind::InvalidOption);
    }
    // The file option goes first, so the command line is a complete pool run apart from the bad
    // value, and only that value can stop it.
    std::vector<const char*> args = {"--targets", "f"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const std::vector<const char*> pool = argv_of(args);
    ArgumentSequence pool_args(pool);
    PoolFormat format = PoolFormat::Text;
    try {
      (void)read_pool_command_line(pool_args, format);
      ADD_FAILURE() << "the pool run read it";
    } catch (const FatalStop& stop) {
      // The same expected text as for the single run: the message must not depend on which reader
      // met the value.
      EXPECT_EQ(stop.message(), c.message);
      EXPECT_EQ(stop.kind(), StopKind::InvalidOption);
    }
  }
}

// Ties the choice of a run to the table of shared options. If the two disagreed about which
// options take a value, a word could be skipped by one and read as an option by the other.
TEST(SharedOptions, TheChoiceOfAPoolRunSkipsExactlyTheValuesTheReadersTake) {
  // Every shared option as the readers take it: a flag before "--targets" leaves it an option, an
  // option with a value makes it that value.
  for (const SharedOption& option : shared_options()) {
    SCOPED_TRACE(std::string(option.name));
    // The copy gives c_str() a terminated text that lives as long as both vectors below.
    const std::string name(option.name);
    const std::vector<const char*> before = argv_of({name.c_str(), "--targets", "f"});
    // After "--timeout", the word "--targets" is its value, so no pool is asked for. After
    // "--explain" it is an option, and one is.
    EXPECT_EQ(asks_for_pool(before), !option.takes_value());
    const std::vector<const char*> valued = argv_of({name.c_str(), "1", "--targets", "f"});
    // The reverse: "--timeout 1" is stepped over as a pair and --targets is reached, while after
    // "--explain" the "1" is an unknown argument that ends the search.
    EXPECT_EQ(asks_for_pool(valued), option.takes_value());
  }
  // ASSERT, because the pointer is dereferenced on the next line.
  ASSERT_NE(find_shared_option("--output"), nullptr);
  EXPECT_TRUE(find_shared_option("--output")->takes_value());
  EXPECT_FALSE(find_shared_option("--explain")->takes_value());
  // Only the pool run takes --targets, so it is not in the shared table. The lookup compares whole
  // names and does not split a text at "=".
  EXPECT_EQ(find_shared_option("--targets"), nullptr);
  EXPECT_EQ(find_shared_option("--timeout=3"), nullptr);
}

}  // namespace
}  // namespace curve_probe
