// The built binary as a process: exit statuses, what goes to which stream, the fatal stop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_process.hpp"

namespace curve_probe {
namespace {

using testing::ProcessOptions;
using testing::run_process;

// Runs the built binary once per case through run_process and compares its exit status and both
// captured streams with literal expectations. Every test starts from quiet_env and changes only
// the setting it is about, such as a backtrace value or the target of standard output. The cases
// pin down a dependence on argument order: an option counts only if it was read before the
// argument that ends the parsing. An expected status of 101 marks a fatal stop, or an unusable
// command line reported as JSON.
const std::string BINARY = CURVE_PROBE_BINARY;

// Compared byte for byte with the program's output, final blank line included, so a change to the
// help text has to be made here as well.
const std::string HELP =
    "Check zmq connection\n\nParameters:\n\n--dest <target_nym>\n--zmq_ip <ip address>\n"
    "--zmq_port <port for zmq connections>\nOptional parameters:\n"
    "--timeout <timeout in seconds>  Timeout for each response waiting from server (default: 15 "
    "seconds)\n"
    "--tries-count <count>   Count of tries for waiting response from server (default: 3)\n\n";

// Names both backtrace variables without a value, so that settings in the shell running the tests
// do not alter standard error. The backtrace test appends a second entry for one of these names
// and relies on the later entry taking effect.
ProcessOptions quiet_env() {
  ProcessOptions options;
  options.env = {{"CURVE_PROBE_BACKTRACE", std::nullopt},
                 {"CURVE_PROBE_ERROR_BACKTRACE", std::nullopt}};
  return options;
}

TEST(Process, HelpEndingsExitZero) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // In the third case "abc" would be a fatal bad number, but --help comes first and ends the run
  // before it matters. -H shows that options are case-sensitive, and the empty argument is
  // reported as an unknown option with an empty name.
  const Case cases[] = {
      {{}, HELP},
      {{"-h"}, HELP},
      {{"--help", "--timeout", "abc"}, HELP},
      {{"-H"}, "Unknown option -H\n" + HELP},
      {{""}, "Unknown option \n" + HELP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto result = run_process(BINARY, c.args, quiet_env());
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
  }
}

TEST(Process, UnknownOptionIsAUsageErrorOnceAReportOrTheExitStatusIsAskedFor) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_starts;
  };
  const std::string json_start = R"({"endpoint":null,"possible":false,"reason":"invalid_option",)"
                                 R"("detail":"The command line cannot be used: unknown option )";
  // Plain text output gives status 2 once --exit-code has been read. A nagios report gives 3 and a
  // JSON report 101, with or without --exit-code.
  const Case cases[] = {
      {{"--exit-code", "--zmq-ip", "127.0.0.1"}, 2, "Unknown option --zmq-ip\n" + HELP},
      {{"--dest", "k", "--exit-code", "--zmq_port=9702"}, 2, "Unknown option --zmq_port=9702\n"},
      {{"--output", "nagios", "--zmq_port=9702"},
       3,
       "CURVE UNKNOWN - invalid_option: The command line cannot be used: unknown option "
       "--zmq_port=9702."},
      {{"--exit-code", "--output", "nagios", "--zmq-ip"}, 3, "CURVE UNKNOWN - invalid_option: "},
      {{"--output", "json", "--zmq-ip", "h"}, 101, json_start + "--zmq-ip."},
      {{"--exit-code", "--output", "json", "--zmq-ip"}, 101, json_start + "--zmq-ip."},
      // Read after the unknown option, or not at all: the help ending.
      {{"--zmq-ip", "--exit-code"}, 0, "Unknown option --zmq-ip\n" + HELP},
      {{"--output", "text", "--zmq-ip"}, 0, "Unknown option --zmq-ip\n" + HELP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto result = run_process(BINARY, c.args, quiet_env());
    EXPECT_EQ(result.exit_status, c.status);
    // Compares only the start of the output. If the output is shorter than the expected prefix,
    // substr returns all of it and the comparison fails without throwing.
    EXPECT_EQ(result.out.substr(0, c.out_starts.size()), c.out_starts) << result.out;
    EXPECT_EQ(result.err, "");
  }
}

TEST(Process, BadNumberIsAFatalStopWithNothingOnStandardOutput) {
  // The trailing -h would end with status 0 if it were reached, so 101 shows that the number is
  // checked as the arguments are read, from left to right.
  const auto result = run_process(BINARY, {"--timeout", "abc", "-h"}, quiet_env());
  EXPECT_EQ(result.exit_status, 101);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("\"abc\""), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("invalid digit"), std::string::npos);
  EXPECT_NE(result.err.find("src/main/"), std::string::npos) << "names the place of the stop";
  EXPECT_NE(result.err.find("CURVE_PROBE_BACKTRACE"), std::string::npos) << "the note";
  EXPECT_EQ(result.err.find("stack backtrace:"), std::string::npos);
}

TEST(Process, GeneralBacktraceSettingListsTheCallStack) {
  // The empty value also switches the listing on; of the values tried here only "0" leaves it off.
  for (const char* value : {"1", "", "full"}) {
    SCOPED_TRACE(value);
    ProcessOptions options = quiet_env();
    options.env.emplace_back("CURVE_PROBE_BACKTRACE", value);
    const auto result = run_process(BINARY, {"--tries-count", "x"}, options);
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_NE(result.err.find("stack backtrace:\n   0: "), std::string::npos) << result.err;
  }
  ProcessOptions off = quiet_env();
  off.env.emplace_back("CURVE_PROBE_BACKTRACE", "0");
  const auto result = run_process(BINARY, {"--tries-count", "x"}, off);
  EXPECT_EQ(result.err.find("stack backtrace:"), std::string::npos) << result.err;
}

TEST(Process, FailedWriteToStandardOutputIsAFatalStop) {
  ProcessOptions options = quiet_env();
  // On Linux every write to /dev/full fails with ENOSPC, which gives the "No space left on device"
  // text expected below.
  options.stdout_path = "/dev/full";
  const auto result = run_process(BINARY, {"-h"}, options);
  EXPECT_EQ(result.exit_status, 101);
  EXPECT_NE(result.err.find("printing to standard output failed: No space left on device"),
            std::string::npos)
      << result.err;
}

TEST(Process, MissingStandardOutputDropsTheOutput) {
  ProcessOptions options = quiet_env();
  options.stdout_path = "";
  const auto result = run_process(BINARY, {"-h"}, options);
  // Unlike the full device above, an absent standard output is no error: the run still succeeds
  // and says nothing on standard error.
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace curve_probe
