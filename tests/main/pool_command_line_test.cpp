// The pool run's command line: which command lines are a pool run's, its options, and its usage
// errors.
#include "main/pool_command_line.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

#include "errors/fatal_stop.hpp"

namespace curve_probe {
namespace {

// Puts the program name in front, as in the argv of a process. The vector holds pointers and
// copies no text, so the arguments must outlive it, which string literals do.
std::vector<const char*> argv_of(std::initializer_list<const char*> args) {
  std::vector<const char*> argv = {"curve-probe"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// The format is an output argument and not part of the result, so the caller still has it when
// reading ends in an exception. The argv vector is a named local because the sequence reads from
// it.
PoolCommandLine read(std::initializer_list<const char*> args, PoolFormat& format) {
  const std::vector<const char*> argv = argv_of(args);
  ArgumentSequence sequence(argv);
  return read_pool_command_line(sequence, format);
}

// The choice walks the words as the single run would: it steps over values and gives up at help,
// version or an unknown option. In "--parallel --targets" the second word is the value of the
// first, so no pool is asked for, while in "--exit-code --targets f" the flag takes nothing and
// the option counts.
TEST(PoolCommandLine, OnlyAFileOptionWhereTheSingleRunReadsOneAsksForAPool) {
  const struct {
    std::initializer_list<const char*> args;
    bool pool;
  } cases[] = {
      {{"--targets", "f"}, true},
      {{"--timeout", "1", "--explain", "--parallel", "4", "--targets", "f"}, true},
      {{"--dest", "--targets", "--zmq_ip", "h"}, false},  // a value, not an option
      {{"--parallel", "--targets"}, false},
      {{"--help", "--targets", "f"}, false},
      {{"--version", "--targets", "f"}, false},
      {{"--warning", "1", "--exit-code", "--targets", "f"}, true},
      {{"--unknown", "--targets", "f"}, false},  // the single run stops at the unknown option
      {{"--parallel", "4"}, false},
      {{"--genesis", "g"}, true},
      {{"--zmq_port", "1", "--genesis", "g"}, true},
      {{"--dest", "--genesis"}, false},
      {{"--no-fail-fast", "--genesis", "g"}, true},
      {{"--no-fail-fast"}, false},  // the single run's unknown option
      {{}, false},
  };
  for (const auto& c : cases) {
    const std::vector<const char*> argv = argv_of(c.args);
    // The trace prints the whole command line, program name included, to tell the rows apart on a
    // failure.
    SCOPED_TRACE(::testing::PrintToString(std::vector<std::string>(argv.begin(), argv.end())));
    EXPECT_EQ(asks_for_pool(argv), c.pool);
  }
}

TEST(PoolCommandLine, ReadsItsOptionsAndKeepsDefaults) {
  PoolFormat format = PoolFormat::Text;
  // std::get throws when the reader returned help or version instead of options, which fails the
  // test at this point.
  const auto defaults = std::get<PoolOptions>(read({"--targets", "pool.txt"}, format));
  EXPECT_EQ(defaults.targets, "pool.txt");
  EXPECT_FALSE(defaults.parallel);
  EXPECT_FALSE(defaults.max_failed);
  EXPECT_EQ(defaults.io_threads, std::nullopt);  // chosen by the pool's size
  EXPECT_EQ(defaults.timeout, 15);
  EXPECT_EQ(defaults.tries_count, 3);
  EXPECT_EQ(defaults.output, PoolFormat::Text);
  EXPECT_EQ(defaults.genesis, "");
  EXPECT_TRUE(defaults.fail_fast);  // settled failures end at once unless told otherwise
  EXPECT_FALSE(std::get<PoolOptions>(read({"--targets", "f", "--no-fail-fast"}, format)).fail_fast);
  EXPECT_TRUE(
      std::get<PoolOptions>(read({"--no-fail-fast", "--targets", "f", "--fail-fast"}, format))
          .fail_fast);  // the last one wins

  // Giving the same file option twice is no conflict, unlike --targets beside --genesis. The "-"
  // is taken as a value although it starts with a dash.
  const auto genesis =
      std::get<PoolOptions>(read({"--genesis", "pool_genesis", "--genesis", "-"}, format));
  EXPECT_EQ(genesis.genesis, "-");
  EXPECT_EQ(genesis.targets, "");

  const auto all = std::get<PoolOptions>(
      read({"--output",     "jsonl",       "--targets",    "-", "--parallel",    "8",
            "--max-failed", "0",           "--timeout",    "2", "--tries-count", "1",
            "--explain",    "--fail-fast", "--parallel",   "9", "--warning",     "0.5",
            "--critical",   "2",           "--io-threads", "3"},
           format));
  EXPECT_EQ(all.targets, "-");
  // Given as 8 and then as 9, so the later value has replaced the earlier one.
  EXPECT_EQ(all.parallel, 9U);
  // Zero is a valid count here, while --parallel and --io-threads start at 1.
  EXPECT_EQ(all.max_failed, 0U);
  EXPECT_EQ(all.io_threads, 3);
  EXPECT_EQ(all.timeout, 2);
  EXPECT_EQ(all.tries_count, 1);
  EXPECT_TRUE(all.explain);
  EXPECT_TRUE(all.fail_fast);
  EXPECT_EQ(all.output, PoolFormat::Jsonl);
  // Thresholds are given in seconds and kept in whole microseconds: 0.5 becomes 500'000 and 2
  // becomes 2'000'000.
  EXPECT_EQ(all.warning_us, 500'000);
  EXPECT_EQ(all.critical_us, 2'000'000);
  // The format is reported twice, in the options and through the output argument, and both must
  // agree.
  EXPECT_EQ(format, PoolFormat::Jsonl);

  // A help or version request after a complete file option still decides the result, so no options
  // come back.
  EXPECT_TRUE(std::holds_alternative<PoolHelpRequested>(read({"--targets", "f", "-h"}, format)));
  EXPECT_TRUE(
      std::holds_alternative<PoolVersionRequested>(read({"--targets", "f", "--version"}, format)));
  EXPECT_TRUE(std::holds_alternative<PoolOptions>(read({"--exit-code", "--targets", "f"}, format)));
}

// When two options clash over the file, the later one is named: "--targets f --genesis g" refuses
// --genesis, and the other order refuses --targets. An option of the single run is named wherever
// it stands: "--dest k --output json --genesis g" names --dest, and with the format already Json,
// so the clash is found only after --output has been read.
TEST(PoolCommandLine, RefusesWhatItCannotUseAndKeepsTheFormatReadSoFar) {
  // The format column is what the caller holds after the stop. It differs from Text only where a
  // valid --output came before the error. Two rows sit at number limits: 3000000000 is above
  // 2147483647, the largest 32-bit count, and 9223372036854776 seconds fit in 64 bits but not once
  // multiplied by 1000 for milliseconds.
  const struct {
    std::initializer_list<const char*> args;
    const char* message;
    PoolFormat format;
  } cases[] = {
      {{"--targets", "f", "--dest", "k"},
       "--dest cannot be given with --targets: the targets file names the nodes, one a line "
       "(DEST ADDRESS PORT [NAME])",
       PoolFormat::Text},
      {{"--output", "nagios", "--zmq_ip", "h", "--targets", "f"},
       "--zmq_ip cannot be given with --targets: the targets file names the nodes, one a line "
       "(DEST ADDRESS PORT [NAME])",
       PoolFormat::Nagios},
      {{"--dest", "k", "--output", "json", "--genesis", "g"},
       "--dest cannot be given with --genesis: the genesis file names the nodes, its validators "
       "by alias",
       PoolFormat::Json},
      {{"--genesis", "g", "--zmq_port", "1"},
       "--zmq_port cannot be given with --genesis: the genesis file names the nodes, its "
       "validators by alias",
       PoolFormat::Text},
      {{"--zmq_port", "1", "--targets", "f"},
       "--zmq_port cannot be given with --targets: the targets file names the nodes, one a line "
       "(DEST ADDRESS PORT [NAME])",
       PoolFormat::Text},
      {{"--targets", "f", "--genesis", "g"},
       "--genesis cannot be given with --targets: one file names the nodes, a targets file or "
       "the pool's genesis file",
       PoolFormat::Text},
      {{"--genesis", "g", "--output", "nagios", "--targets", "f"},
       "--targets cannot be given with --genesis: one file names the nodes, a targets file or "
       "the pool's genesis file",
       PoolFormat::Nagios},
      {{"--genesis", ""}, "the value of --genesis is empty: name a file", PoolFormat::Text},
      {{"--targets", ""}, "the value of --targets is empty: name a file", PoolFormat::Text},
      {{"--targets"}, "--targets needs a value", PoolFormat::Text},
      {{"--targets", "f", "--parallel", "0"},
       "the value \"0\" of --parallel is below 1",
       PoolFormat::Text},
      {{"--targets", "f", "--io-threads", "0"},
       "the value \"0\" of --io-threads is below 1",
       PoolFormat::Text},
      {{"--targets", "f", "--io-threads", "65"},
       "the value \"65\" of --io-threads is above 64",
       PoolFormat::Text},
      {{"--targets", "f", "--max-failed", "-1"},
       "the value \"-1\" of --max-failed is below 0",
       PoolFormat::Text},
      {{"--output", "json", "--targets", "f", "--tries-count", "3000000000"},
       "the value \"3000000000\" of --tries-count is not a valid integer: too large",
       PoolFormat::Json},
      {{"--targets", "f", "--timeout", "9223372036854776"},
       "the value \"9223372036854776\" of --timeout is too large: the wait cannot be counted in "
       "milliseconds",
       PoolFormat::Text},
      {{"--targets", "f", "--output", "xml"},
       "the value \"xml\" of --output is not an output format: text, json, jsonl or nagios",
       PoolFormat::Text},
      {{"--targets", "f", "--warning", "1.0000001"},
       "the value \"1.0000001\" of --warning is not a valid number of seconds: more than 6 "
       "decimals",
       PoolFormat::Text},
      {{"--targets", "f", "--tries"},
       "unknown option \"--tries\" (curve-probe --targets FILE --help lists the options of a "
       "pool run)",
       PoolFormat::Text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // A new variable for each row, so that a format left by the row before cannot satisfy the
    // check at the end.
    PoolFormat format = PoolFormat::Text;
    try {
      (void)read(c.args, format);
      // Reached only when nothing was thrown. It records the failure and lets the remaining rows
      // run.
      ADD_FAILURE() << "no usage error";
    } catch (const FatalStop& stop) {
      // The full message is compared, so a change of wording in the reader has to be made in this
      // table too.
      EXPECT_EQ(stop.message(), c.message);
      EXPECT_EQ(stop.kind(), StopKind::InvalidOption);
    }
    // Checked after the catch: the reader must have stored the format through the reference before
    // it threw.
    EXPECT_EQ(format, c.format);
  }
}

}  // namespace
}  // namespace curve_probe
