// Reading the command line: options, values, help requests and the help text itself.
#include "main/single_command_line.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "errors/console.hpp"
#include "errors/fatal_stop.hpp"
#include "errors/text_sink.hpp"

namespace curve_probe {
namespace {

// Keeps the argument texts alive for an ArgumentSequence over them.
struct Argv {
  // Starts with the program name and appends the arguments. The pointers are stored and the texts
  // are not copied, which is enough for string literals.
  explicit Argv(std::initializer_list<const char*> args) : pointers{"curve-probe"} {
    pointers.insert(pointers.end(), args.begin(), args.end());
  }
  // To be called once pointers is complete: appending can move the vector's array, so the tests
  // below insert their arguments first and make the sequence afterwards.
  ArgumentSequence sequence() const { return ArgumentSequence(pointers); }
  std::vector<const char*> pointers;
};

// Uses the reader without report options, for tests that look only at the kind of result and the
// probe options. The Argv is a named local so that it outlives the sequence.
CommandLine read(std::initializer_list<const char*> args) {
  Argv argv(args);
  ArgumentSequence sequence = argv.sequence();
  return read_command_line(sequence);
}

// Records a failure when the result is not a set of options and then returns the defaults, so the
// calling test goes on where std::get would throw.
ProbeOptions options_of(std::initializer_list<const char*> args) {
  CommandLine line = read(args);
  EXPECT_TRUE(std::holds_alternative<ProbeOptions>(line));
  return std::holds_alternative<ProbeOptions>(line) ? std::get<ProbeOptions>(line) : ProbeOptions{};
}

TEST(CommandLine, ReadsEveryOptionAndKeepsDefaults) {
  const ProbeOptions defaults = options_of({"--dest", "abc"});
  EXPECT_EQ(defaults.dest, "abc");
  // An option that was not given and one given as an empty text look the same here: both leave the
  // empty string.
  EXPECT_EQ(defaults.zmq_ip, "");
  EXPECT_EQ(defaults.zmq_port, "");
  EXPECT_EQ(defaults.timeout, 15);
  EXPECT_EQ(defaults.tries_count, 3);

  const ProbeOptions all = options_of({"--zmq_ip", "10.0.0.1", "--zmq_port", "9702", "--timeout",
                                       "-5", "--tries-count", "0", "--dest", "k"});
  EXPECT_EQ(all.dest, "k");
  EXPECT_EQ(all.zmq_ip, "10.0.0.1");
  EXPECT_EQ(all.zmq_port, "9702");
  // The reader accepts a negative timeout and zero tries as they are. Only the form and the size
  // of a number are checked at this stage.
  EXPECT_EQ(all.timeout, -5);
  EXPECT_EQ(all.tries_count, 0);
}

// An option that takes a value takes the next word, whatever it looks like. "--dest -h --zmq_ip
// --dest" is read as two pairs, so neither help nor a second --dest is seen.
TEST(CommandLine, ValuesAreNeverOptionsAndTheLastOneWins) {
  EXPECT_EQ(options_of({"--dest", "--help"}).dest, "--help");
  EXPECT_EQ(options_of({"--dest", "-h", "--zmq_ip", "--dest"}).zmq_ip, "--dest");
  EXPECT_EQ(options_of({"--dest", "a", "--dest", "b"}).dest, "b");
  EXPECT_EQ(options_of({"--dest", ""}).dest, "");
  // The port is kept as text, so a word that is no number passes the reader.
  EXPECT_EQ(options_of({"--zmq_port", "abc"}).zmq_port, "abc");
  // A missing value is the empty text.
  const ProbeOptions trailing = options_of({"--zmq_ip", "h", "--dest"});
  // This holds for the text options. A number option at the end of the line is refused, because
  // the empty text is no integer.
  EXPECT_EQ(trailing.dest, "");
  EXPECT_EQ(trailing.zmq_ip, "h");
}

// Help and an unknown argument give the same result type and differ only in unknown_option.
// Reading stops at the first of them, so a bad number further on raises no error.
TEST(CommandLine, HelpAndUnknownArgumentsStopReading) {
  struct Case {
    std::vector<const char*> args;
    std::optional<std::string> unknown;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{"-h"}, std::nullopt},
      {{"--help"}, std::nullopt},
      {{"--dest", "x", "--help"}, std::nullopt},
      {{"-h", "--timeout", "abc"}, std::nullopt},  // the bad value is never read
      {{"-H"}, "-H"},
      {{"--HELP"}, "--HELP"},
      {{"--dest=abc"}, "--dest=abc"},
      {{""}, ""},
      {{"--dest", "x", "stray", "--timeout", "bad"}, "stray"},
  };
  for (const Case& c : cases) {
    // The constructor takes only an initializer list, so the table's vector is appended by hand
    // behind the program name.
    Argv argv({});
    argv.pointers.insert(argv.pointers.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(std::vector<std::string>(c.args.begin(), c.args.end())));
    ArgumentSequence sequence = argv.sequence();
    CommandLine line = read_command_line(sequence);
    // ASSERT, since std::get below would throw on any other alternative.
    ASSERT_TRUE(std::holds_alternative<HelpRequested>(line));
    // The optional keeps two cases apart: no value means help was asked for, and an empty text
    // means that an empty argument was given as the unknown option.
    EXPECT_EQ(std::get<HelpRequested>(line).unknown_option, c.unknown);
  }
}

TEST(CommandLine, VersionStopsReadingWhereHelpWouldAndIsNeverAValue) {
  struct Case {
    std::vector<const char*> args;
    std::size_t alternative;  // the index in CommandLine
  };
  // Positions of the alternatives in CommandLine, so a change in their order must be followed
  // here.
  constexpr std::size_t HELP = 0;
  constexpr std::size_t OPTIONS = 1;
  constexpr std::size_t VERSION = 2;
  // Of --version and --help the first one decides. Names are compared exactly: "--VERSION" and
  // "-V" are unknown options and so end as a help request.
  const Case cases[] = {
      {{"--version"}, VERSION},
      {{"--dest", "x", "--version", "--timeout", "bad"}, VERSION},  // the bad value is never read
      {{"--version", "--help"}, VERSION},
      {{"--help", "--version"}, HELP},
      {{"--dest", "--version"}, OPTIONS},
      {{"--VERSION"}, HELP},
      {{"-V"}, HELP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::vector<std::string>(c.args.begin(), c.args.end())));
    Argv argv({});
    argv.pointers.insert(argv.pointers.end(), c.args.begin(), c.args.end());
    ArgumentSequence sequence = argv.sequence();
    EXPECT_EQ(read_command_line(sequence).index(), c.alternative);
  }
}

// Only the reason is given for each row. The message must hold it together with the common phrase,
// and its remaining words are left open.
TEST(CommandLine, BadNumbersAreFatalStopsNamingTheReason) {
  struct Case {
    std::vector<const char*> args;
    const char* reason;
  };
  // In the first row the bad value comes before -h, so it is read and stops the run. A lone "-"
  // counts as empty because no digit follows the sign. The large values lie one step outside their
  // types: 2^63 for the timeout, 2^31 and -2^31 - 1 for the tries.
  const Case cases[] = {
      {{"--timeout", "abc", "-h"}, "invalid digit"},
      {{"--timeout"}, "empty"},
      {{"--timeout", "-"}, "empty"},
      {{"--timeout", "1.5"}, "invalid digit"},
      {{"--timeout", "9223372036854775808"}, "too large"},
      {{"--tries-count", "2147483648"}, "too large"},
      {{"--tries-count", "-2147483649"}, "too small"},
  };
  for (const Case& c : cases) {
    Argv argv({});
    argv.pointers.insert(argv.pointers.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.reason);
    ArgumentSequence sequence = argv.sequence();
    try {
      (void)read_command_line(sequence);
      // Without this, a row whose bad number was accepted would pass unnoticed, as the other
      // checks are in the catch block.
      ADD_FAILURE() << "no fatal stop";
    } catch (const FatalStop& stop) {
      EXPECT_NE(stop.message().find("is not a valid integer"), std::string::npos);
      EXPECT_NE(stop.message().find(c.reason), std::string::npos) << stop.message();
    }
  }
}

TEST(CommandLine, ReadsTheReportOptionsBesideTheProbeOptions) {
  struct Case {
    std::vector<const char*> args;
    bool explain;
    OutputFormat output;
    bool fail_fast;
  };
  const Case cases[] = {
      {{"--dest", "k"}, false, OutputFormat::Text, false},
      {{"--explain"}, true, OutputFormat::Text, false},
      {{"--fail-fast"}, false, OutputFormat::Text, true},
      {{"--output", "json"}, false, OutputFormat::Json, false},
      {{"--output", "nagios", "--explain", "--fail-fast"}, true, OutputFormat::Nagios, true},
      {{"--output", "json", "--output", "text"}, false, OutputFormat::Text, false},
      {{"--explain", "--explain"}, true, OutputFormat::Text, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::vector<std::string>(c.args.begin(), c.args.end())));
    Argv argv({});
    argv.pointers.insert(argv.pointers.end(), c.args.begin(), c.args.end());
    ArgumentSequence sequence = argv.sequence();
    // Filled by the reader beside its return value. A new one for each row, so flags set by the
    // row before do not carry over.
    ReportOptions report;
    CommandLine line = read_command_line(sequence, report);
    ASSERT_TRUE(std::holds_alternative<ProbeOptions>(line));
    EXPECT_EQ(report.explain, c.explain);
    EXPECT_EQ(report.output, c.output);
    EXPECT_EQ(report.fail_fast, c.fail_fast);
    // Any one of the three settings is enough. A plain "--dest k" is not monitored, and neither is
    // "--output json --output text", where the last format is Text again.
    EXPECT_EQ(report.monitored(), c.explain || c.fail_fast || c.output != OutputFormat::Text);
  }
  // The flags take no value: what follows is read as an option again.
  const ProbeOptions after_flag = options_of({"--explain", "--dest", "k", "--fail-fast"});
  EXPECT_EQ(after_flag.dest, "k");
  // A value is never an option, so "--dest" here is a format name, and a bad one.
  EXPECT_THROW((void)read({"--output", "--dest", "k"}), FatalStop);
}

// The format read so far must survive the exception, so that the caller still knows which one was
// asked for.
TEST(CommandLine, BadOutputFormatIsAFatalStopThatKeepsTheFormatReadBefore) {
  struct Case {
    std::vector<const char*> args;
    OutputFormat format_at_stop;
  };
  // Format names are matched exactly: capitals and a trailing blank are refused. In the fifth row
  // json is stored before "nagios " fails, so Json remains. The last row stops at the timeout,
  // after nagios was accepted.
  const Case cases[] = {
      {{"--output", "xml"}, OutputFormat::Text},
      {{"--output", "JSON"}, OutputFormat::Text},
      {{"--output", ""}, OutputFormat::Text},
      {{"--output"}, OutputFormat::Text},
      {{"--output", "json", "--output", "nagios "}, OutputFormat::Json},
      {{"--output", "nagios", "--timeout", "x"}, OutputFormat::Nagios},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::vector<std::string>(c.args.begin(), c.args.end())));
    Argv argv({});
    argv.pointers.insert(argv.pointers.end(), c.args.begin(), c.args.end());
    ArgumentSequence sequence = argv.sequence();
    // Declared outside the try block so that it can be read in the catch.
    ReportOptions report;
    try {
      (void)read_command_line(sequence, report);
      ADD_FAILURE() << "no fatal stop";
    } catch (const FatalStop& stop) {
      EXPECT_EQ(report.output, c.format_at_stop);
      // The row that ends in "x" fails on its timeout, so its message says nothing of formats and
      // is not searched for them.
      const bool output_value = std::string_view(c.args.back()) != "x";
      if (output_value) {
        EXPECT_NE(stop.message().find("of --output is not an output format: text, json or nagios"),
                  std::string::npos)
            << stop.message();
      }
    }
  }
}

TEST(CommandLine, InvalidUnicodeIsFatalOnlyWhenTaken) {
  // The byte 0xFF never occurs in UTF-8. Reading ends at -h, so the argument behind it is not
  // taken and its bad byte does no harm.
  Argv untaken({"-h", "\xff"});
  ArgumentSequence sequence = untaken.sequence();
  EXPECT_TRUE(std::holds_alternative<HelpRequested>(read_command_line(sequence)));

  Argv taken({"--dest", "a\xff"});
  ArgumentSequence bad = taken.sequence();
  try {
    (void)read_command_line(bad);
    ADD_FAILURE() << "no fatal stop";
  } catch (const FatalStop& stop) {
    // The message shows the byte as the four characters \xff and not raw, so the message itself
    // stays printable.
    EXPECT_NE(stop.message().find("\"a\\xff\""), std::string::npos) << stop.message();
    EXPECT_NE(stop.message().find("not valid Unicode"), std::string::npos);
  }
}

TEST(CommandLine, HelpTextIsExact) {
  StringSink sink;
  {
    // The capture ends with the inner block, before the sink is compared, so a failure report from
    // the check itself is not captured.
    ScopedOutputCapture capture(sink);
    print_help();
  }
  // The whole text is compared, blank lines and the double blanks before the descriptions
  // included.
  EXPECT_EQ(sink.text(),
            "Check zmq connection\n"
            "\n"
            "Parameters:\n"
            "\n"
            "--dest <target_nym>\n"
            "--zmq_ip <ip address>\n"
            "--zmq_port <port for zmq connections>\n"
            "Optional parameters:\n"
            "--timeout <timeout in seconds>  Timeout for each response waiting from server "
            "(default: 15 seconds)\n"
            "--tries-count <count>   Count of tries for waiting response from server (default: "
            "3)\n"
            "\n");
}

}  // namespace
}  // namespace curve_probe
