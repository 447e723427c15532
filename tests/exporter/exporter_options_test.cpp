// The command line of curve-probe-exporter and the HOST:PORT texts it and ad-hoc targets use.
#include "exporter/exporter_options.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "exporter/host_port.hpp"

namespace curve_probe::exporter {
namespace {

// Runs argument lists through parse_exporter_command_line and checks which alternative of the
// returned variant comes back: filled options, a request for help or version, or a usage error.
// Tests that look inside the result keep it in a local, take a pointer with std::get_if and stop
// on null before reading a field. Refusals are compared by their full message, so a change of
// wording or of a range has to be made here too. The last test leaves the command line aside and
// checks split_host_port and join_host_port against each other.
ExporterCommand parse(const std::vector<std::string_view>& args) {
  return parse_exporter_command_line(args);
}

// A value may follow as the next argument or after "=" in the same one, and the list mixes the
// two. --timeout comes twice, as 7 and then 9, to show that repeating an option is no error.
TEST(ExporterOptions, ReadsEveryOptionInBothForms) {
  const auto command =
      parse({"--listen", "[::1]:0", "--targets=pool.txt", "--allow-ad-hoc", "--timeout", "7",
             "--tries-count=3", "--max-probes", "12", "--history", "0", "--timeout", "9",
             "--engines=4", "--web.config.file=web.yml"});
  // The pointer leads into command, so command must be a named local that outlives it; it is null
  // when the variant holds another alternative.
  const auto* options = std::get_if<ExporterOptions>(&command);
  ASSERT_NE(options, nullptr);
  // The brackets of "[::1]:0" belong to the text form only and are gone from the stored host. Port
  // 0 is accepted.
  EXPECT_EQ(options->listen_host, "::1");
  EXPECT_EQ(options->listen_port, 0);
  EXPECT_EQ(options->targets_file, "pool.txt");
  EXPECT_TRUE(options->allow_ad_hoc);
  EXPECT_EQ(options->timeout, 9);  // the last one wins
  EXPECT_EQ(options->tries_count, 3);
  EXPECT_EQ(options->max_probes, 12U);
  // Zero is a valid history, while the other numeric options refuse it.
  EXPECT_EQ(options->history, 0U);
  EXPECT_EQ(options->engines, 4U);
  EXPECT_EQ(options->web_config_file, "web.yml");
}

// The second list gives --genesis twice: the later name replaces "old" and does not count as a
// conflict, unlike --genesis together with --targets.
TEST(ExporterOptions, GenesisInPlaceOfTargets) {
  for (const std::vector<std::string_view>& args :
       {std::vector<std::string_view>{"--genesis", "pool_transactions_genesis"},
        std::vector<std::string_view>{"--genesis=old", "--genesis=pool_transactions_genesis"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto command = parse(args);
    const auto* options = std::get_if<ExporterOptions>(&command);
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->genesis_file, "pool_transactions_genesis");
    // The option that was not given stays without a value, so it can be told from one that was
    // set.
    EXPECT_EQ(options->targets_file, std::nullopt);
  }
}

// --targets has to be given even here, because a command line with nothing to probe ends in a
// UsageError and there would be no defaults to read.
TEST(ExporterOptions, DefaultsListenOnLoopback) {
  const auto command = parse({"--targets", "pool.txt"});
  const auto* options = std::get_if<ExporterOptions>(&command);
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->listen_host, "127.0.0.1");
  EXPECT_EQ(options->listen_port, 9753);
  EXPECT_FALSE(options->allow_ad_hoc);
  EXPECT_EQ(options->timeout, 5);
  EXPECT_EQ(options->tries_count, 1);
  EXPECT_EQ(options->max_probes, 256U);
  EXPECT_EQ(options->history, 100U);
  EXPECT_EQ(options->engines, 3U);
}

TEST(ExporterOptions, HelpAndVersionEndTheReading) {
  // "--bogus" would be an unknown option, yet reading stops at --help before reaching it.
  EXPECT_TRUE(std::holds_alternative<ShowHelp>(parse({"--help", "--bogus"})));
  EXPECT_TRUE(std::holds_alternative<ShowHelp>(parse({"-h"})));
  EXPECT_TRUE(std::holds_alternative<ShowVersion>(parse({"--version", "--timeout", "x"})));
  // What comes before them is still read.
  EXPECT_TRUE(std::holds_alternative<UsageError>(parse({"--timeout", "x", "--version"})));
}

// The views point at string literals, which live as long as the program, so the table can hold
// them without owning any text.
struct Refused {
  std::vector<std::string_view> args;
  std::string_view message;
};

TEST(ExporterOptions, RefusesWhatItCannotUse) {
  // Most rows start with --allow-ad-hoc so that the "nothing to probe" error cannot hide the one
  // being tested. Numbers are tried just outside their limits, such as 0 and 3601 for 1 to 3600,
  // and in spellings other than plain digits, such as "+5" and "1e3".
  const Refused cases[] = {
      {{}, "nothing to probe: give --targets FILE or --genesis FILE, --allow-ad-hoc, or both"},
      {{"--timeout", "5"},
       "nothing to probe: give --targets FILE or --genesis FILE, --allow-ad-hoc, or both"},
      {{"--allow-ad-hoc", "--bogus"}, "unknown option \"--bogus\""},
      {{"--allow-ad-hoc", "--listen"}, "--listen needs a value"},
      {{"--allow-ad-hoc", "--allow-ad-hoc=yes"}, "--allow-ad-hoc takes no value"},
      {{"--allow-ad-hoc", "--listen", "9753"}, "the value \"9753\" of --listen is not HOST:PORT"},
      {{"--allow-ad-hoc", "--listen", "::1:9753"},
       "the value \"::1:9753\" of --listen is not HOST:PORT"},
      {{"--allow-ad-hoc", "--listen", "127.0.0.1:65536"},
       "the value \"127.0.0.1:65536\" of --listen is not HOST:PORT"},
      {{"--targets", ""}, "--targets needs a file name"},
      {{"--genesis="}, "--genesis needs a file name"},
      {{"--targets", "pool.txt", "--genesis", "pool_transactions_genesis"},
       "--targets and --genesis both name the targets: give one of them"},
      {{"--genesis", "g", "--allow-ad-hoc", "--targets=t"},
       "--targets and --genesis both name the targets: give one of them"},
      {{"--allow-ad-hoc", "--web.config.file", ""}, "--web.config.file needs a file name"},
      {{"--allow-ad-hoc", "--timeout", "0"},
       "the value \"0\" of --timeout is not a whole number from 1 to 3600"},
      {{"--allow-ad-hoc", "--timeout", "+5"},
       "the value \"+5\" of --timeout is not a whole number from 1 to 3600"},
      {{"--allow-ad-hoc", "--timeout", "3601"},
       "the value \"3601\" of --timeout is not a whole number from 1 to 3600"},
      {{"--allow-ad-hoc", "--tries-count", "101"},
       "the value \"101\" of --tries-count is not a whole number from 1 to 100"},
      {{"--allow-ad-hoc", "--max-probes", "0"},
       "the value \"0\" of --max-probes is not a whole number from 1 to 1024"},
      {{"--allow-ad-hoc", "--history", "-1"},
       "the value \"-1\" of --history is not a whole number from 0 to 100000"},
      {{"--allow-ad-hoc", "--engines", "0"},
       "the value \"0\" of --engines is not a whole number from 1 to 16"},
      {{"--allow-ad-hoc", "--engines", "17"},
       "the value \"17\" of --engines is not a whole number from 1 to 16"},
      {{"--allow-ad-hoc", "--history", "1e3"},
       "the value \"1e3\" of --history is not a whole number from 0 to 100000"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto command = parse(c.args);
    const auto* error = std::get_if<UsageError>(&command);
    // A row that is not refused ends the whole test here, since error could not be read; the rows
    // after it do not run.
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message, c.message);
  }
}

// One row of the split table. When host is empty the text must be refused, and port is not looked
// at.
struct Split {
  std::string_view text;
  std::optional<std::string_view> host;  // nothing: not HOST:PORT
  std::string_view port;
};

TEST(HostPort, SplitsAtTheLastColonAndKeepsOutWhatIsNoAddress) {
  // In "[fe80::1%eth0]:9702" the last colon follows the bracket, so the host is "fe80::1%eth0",
  // zone included, and the port "9702". "::1:9702" also has a last colon, but without brackets it
  // could be read as an address alone, so it is refused.
  constexpr Split CASES[] = {
      {"127.0.0.1:9702", "127.0.0.1", "9702"},
      {"node-1.example_net:0", "node-1.example_net", "0"},
      {"[::1]:9702", "::1", "9702"},
      {"[fe80::1%eth0]:9702", "fe80::1%eth0", "9702"},
      {"[::ffff:127.0.0.1]:1", "::ffff:127.0.0.1", "1"},
      {"::1:9702", std::nullopt, ""},              // IPv6 only in brackets
      {"[127.0.0.1]:9702", std::nullopt, ""},      // brackets only around IPv6
      {"[::1]", std::nullopt, ""},                 // no port
      {"127.0.0.1:", std::nullopt, ""},            // empty port
      {":9702", std::nullopt, ""},                 // empty host
      {"127.0.0.1:70000", std::nullopt, ""},       // port out of range
      {"127.0.0.1:97x2", std::nullopt, ""},        // port not a number
      {"a;127.0.0.1:9702", std::nullopt, ""},      // libzmq's source-address syntax
      {"*:9702", std::nullopt, ""},                // libzmq's wildcard
      {"127.0.0.1 :9702", std::nullopt, ""},       // white space
      {"[fe80::1%e th0]:9702", std::nullopt, ""},  // white space in the zone
  };
  for (const Split& c : CASES) {
    SCOPED_TRACE(c.text);
    const auto split = split_host_port(c.text);
    // Both sides must agree on whether there is a result before either is dereferenced below.
    ASSERT_EQ(split.has_value(), c.host.has_value());
    if (!split) continue;
    EXPECT_EQ(split->host, *c.host);
    EXPECT_EQ(split->port, c.port);
    // Joining must give back the exact input, so brackets have to return around an IPv6 host:
    // "::1" and "9702" become "[::1]:9702".
    EXPECT_EQ(join_host_port(split->host, split->port), c.text);
  }
  // A host of 253 characters is the longest accepted, not counting the colon and port. The
  // temporary string lives until the end of the expression, which is enough because only the
  // presence of a result is tested.
  EXPECT_FALSE(split_host_port(std::string(254, 'a') + ":1"));
  EXPECT_TRUE(split_host_port(std::string(253, 'a') + ":1"));
}

}  // namespace
}  // namespace curve_probe::exporter
