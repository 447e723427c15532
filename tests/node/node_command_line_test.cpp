// The curve-probe-node command line: values into NodeConfig, defaults, and each refusal.
#include "node/node_command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace curve_probe::node {
namespace {

using namespace std::chrono_literals;

// The command line, or the text of its refusal.
std::variant<NodeCommandLine, std::string> parse(const std::vector<std::string_view>& args) {
  // The views in args must stay valid during this call. On success the result is moved out, and on
  // refusal its text becomes the string alternative, so a test can tell the two apart with
  // holds_alternative.
  auto parsed = parse_node_command_line(args);
  if (!parsed) return parsed.error().text();
  return std::move(parsed).value();
}

TEST(NodeCommandLine, ReadsEachOptionAndKeepsDefaults) {
  // The last two fields have defaults, so a row names them only when it changes them.
  struct Case {
    std::vector<std::string_view> args;
    std::string address;
    std::string port;
    ReplyMode mode;
    std::chrono::milliseconds delay;
    bool ipv6;
    bool curve = true;
    int io_threads = 1;
  };
  // Port 0 is stored as "*", the same as no port at all. The delayed mode brings DEFAULT_DELAY
  // only if no delay was given: an explicit 0 stays 0ms even when it comes before the mode. An
  // option given twice keeps its last value, so 64 and then 4 threads give 4. The address ::1
  // turns ipv6 on without an option of its own.
  const Case cases[] = {
      {{}, "127.0.0.1", "*", ReplyMode::Answer, 0ms, false},
      {{"--address", "::1", "--port", "9702"}, "::1", "9702", ReplyMode::Answer, 0ms, true},
      {{"--port", "0"}, "127.0.0.1", "*", ReplyMode::Answer, 0ms, false},
      {{"--port", "65535"}, "127.0.0.1", "65535", ReplyMode::Answer, 0ms, false},
      {{"--mode", "silent"}, "127.0.0.1", "*", ReplyMode::Silent, 0ms, false},
      {{"--mode", "invalid-utf8"}, "127.0.0.1", "*", ReplyMode::InvalidUtf8, 0ms, false},
      {{"--mode", "empty"}, "127.0.0.1", "*", ReplyMode::Empty, 0ms, false},
      {{"--mode", "two-frames"}, "127.0.0.1", "*", ReplyMode::TwoFramesFirstInvalid, 0ms, false},
      {{"--mode", "delayed"}, "127.0.0.1", "*", ReplyMode::Delayed, DEFAULT_DELAY, false},
      {{"--delay-ms", "0", "--mode", "delayed"}, "127.0.0.1", "*", ReplyMode::Delayed, 0ms, false},
      {{"--mode", "huge"}, "127.0.0.1", "*", ReplyMode::HugeReply, 0ms, false},
      {{"--mode", "many-frames", "--no-curve"},
       "127.0.0.1",
       "*",
       ReplyMode::ManyFrames,
       0ms,
       false,
       false},
      {{"--mode", "delayed", "--delay-ms", "2500", "--address", "10.0.0.7", "--mode", "delayed"},
       "10.0.0.7",
       "*",
       ReplyMode::Delayed,
       2500ms,
       false},
      {{"--io-threads", "64", "--io-threads", "4"},
       "127.0.0.1",
       "*",
       ReplyMode::Answer,
       0ms,
       false,
       true,
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto parsed = parse(c.args);
    // The message after << is evaluated only when the assertion fails, which is when the variant
    // does hold the string. Evaluated on success, std::get would throw.
    ASSERT_TRUE(std::holds_alternative<NodeCommandLine>(parsed)) << std::get<std::string>(parsed);
    const auto& line = std::get<NodeCommandLine>(parsed);
    EXPECT_FALSE(line.help);
    EXPECT_EQ(line.config.address, c.address);
    EXPECT_EQ(line.config.port, c.port);
    EXPECT_EQ(line.config.mode, c.mode);
    EXPECT_EQ(line.config.delay, c.delay);
    EXPECT_EQ(line.config.ipv6, c.ipv6);
    EXPECT_EQ(line.config.curve, c.curve);
    EXPECT_EQ(line.config.io_threads, c.io_threads);
    // No row passes a seed, so it must stay unset and not become a default.
    EXPECT_FALSE(line.config.seed);
  }
}

TEST(NodeCommandLine, SeedIsSixtyFourHexDigitsOfEitherCase) {
  // Eight digits and 56 more make 64, or 32 bytes. The pair "Ab" mixes both cases and must read as
  // 0xab.
  const std::string hex = "00ff10Ab" + std::string(56, 'e');
  const auto parsed = parse({"--seed", hex});
  ASSERT_TRUE(std::holds_alternative<NodeCommandLine>(parsed));
  const auto& seed = std::get<NodeCommandLine>(parsed).config.seed;
  // The seed is optional, so it is checked before the lines below dereference it.
  ASSERT_TRUE(seed);
  EXPECT_EQ((*seed)[0], 0x00);
  EXPECT_EQ((*seed)[1], 0xff);
  EXPECT_EQ((*seed)[2], 0x10);
  EXPECT_EQ((*seed)[3], 0xab);
  // The last of the 32 bytes, which shows that the text was read to its end.
  EXPECT_EQ((*seed)[31], 0xee);
}

TEST(NodeCommandLine, HelpAndVersionWinAsSoonAsTheyAreMet) {
  struct Case {
    std::vector<std::string_view> args;
    bool help;
    bool version;
  };
  // Arguments are read from left to right, and the first request ends the reading: --bogus after
  // --help is never refused, and of --version and --help only the earlier one is set.
  const Case cases[] = {
      {{"-h"}, true, false},
      {{"--help", "--bogus"}, true, false},
      {{"--mode", "silent", "--help"}, true, false},
      {{"--version", "--bogus"}, false, true},
      {{"--mode", "silent", "--version", "--help"}, false, true},
      {{"--help", "--version"}, true, false},
      // As the value of --port they are bad ports, not requests.
      {{"--port", "-h"}, false, false},
      {{"--port", "--version"}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto parsed = parse(c.args);
    // Null when the line was refused. Both flags then count as false, which is what the two rows
    // with a bad port expect.
    const auto* line = std::get_if<NodeCommandLine>(&parsed);
    EXPECT_EQ(line != nullptr && line->help, c.help);
    EXPECT_EQ(line != nullptr && line->version, c.version);
  }
}

// Base58 of 32 bytes of 0xFF.
const std::string ROOT = "JEKNVnkbo3jma5nREBBJCDoXFVeKkD56V3xKrvRmWxFG";

TEST(NodeCommandLine, TakesAPoolLedgerFromAGenesisFileOrBySizeAndRoot) {
  // An empty optional means that the option was not given.
  struct Case {
    std::vector<std::string_view> args;
    std::optional<std::string> genesis;
    std::optional<std::int64_t> size;
    std::optional<std::string> root;
    bool bad_proof = false;
  };
  // The order of the options does not matter. A size of 0 is a real value when a root comes with
  // it, and INT64_MAX is the largest size taken; one more is refused in the table of problems
  // below.
  const Case cases[] = {
      {{}, {}, {}, {}},
      {{"--bad-proof", "--genesis", "pool_genesis"}, "pool_genesis", {}, {}, true},
      {{"--genesis", "pool_genesis"}, "pool_genesis", {}, {}},
      {{"--ledger-size", "2", "--genesis", "pool_genesis"}, "pool_genesis", 2, {}},
      {{"--ledger-size", "0", "--ledger-root", ROOT}, {}, 0, ROOT},
      {{"--ledger-root", ROOT, "--ledger-size", "9223372036854775807"}, {}, INT64_MAX, ROOT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto parsed = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<NodeCommandLine>(parsed)) << std::get<std::string>(parsed);
    const auto& line = std::get<NodeCommandLine>(parsed);
    // An unset optional equals only another unset one, so a size of 0 cannot pass for a missing
    // size, nor an empty name for a missing file.
    EXPECT_EQ(line.genesis, c.genesis);
    EXPECT_EQ(line.ledger_size, c.size);
    EXPECT_EQ(line.ledger_root, c.root);
    EXPECT_EQ(line.bad_proof, c.bad_proof);
  }
}

TEST(NodeCommandLine, WritesOrStartsALocalPool) {
  // --write-genesis takes two values, first the count and then the folder, while the base port is
  // an option of its own.
  const auto written = parse({"--write-genesis", "4", "pool", "--base-port", "9700"});
  ASSERT_TRUE(std::holds_alternative<NodeCommandLine>(written)) << std::get<std::string>(written);
  // A reference into written, which therefore has to outlive it.
  const auto& write = std::get<NodeCommandLine>(written).write_genesis;
  ASSERT_TRUE(write);
  EXPECT_EQ(write->count, 4);
  EXPECT_EQ(write->dir, "pool");
  EXPECT_EQ(write->base_port, 9700);

  // --node comes before --pool here, so whether the two go together can be judged only after the
  // whole line is read. --ledger-size needs no --ledger-root beside it, unlike when it is given
  // without a pool or a genesis file.
  const auto started = parse({"--node", "3", "--pool", "pool", "--ledger-size", "2"});
  ASSERT_TRUE(std::holds_alternative<NodeCommandLine>(started)) << std::get<std::string>(started);
  const auto& line = std::get<NodeCommandLine>(started);
  EXPECT_EQ(line.pool, "pool");
  EXPECT_EQ(line.pool_node, 3);
  EXPECT_EQ(line.ledger_size, 2);
  EXPECT_FALSE(line.write_genesis);
  // The value when --node-port is not given.
  EXPECT_EQ(line.node_port, NodePortMode::ValidatorsOnly);

  // Each failure of a pool's node, faked on either port.
  const auto failing =
      parse({"--pool", "pool", "--node", "1", "--mode", "silent", "--node-port", "wrong-key"});
  ASSERT_TRUE(std::holds_alternative<NodeCommandLine>(failing)) << std::get<std::string>(failing);
  // The two settings are independent and live in different places: the mode of answering in
  // config, the treatment of the node port beside it on the command line. The silent mode is
  // accepted with --pool, though the table of problems refuses it with --genesis.
  EXPECT_EQ(std::get<NodeCommandLine>(failing).config.mode, ReplyMode::Silent);
  EXPECT_EQ(std::get<NodeCommandLine>(failing).node_port, NodePortMode::WrongKey);
  // The elements must all have one type for the braced list to be deduced, here a pair of a C
  // string and a mode. The fourth mode, wrong-key, is covered just above.
  for (const auto& [name, mode] :
       {std::pair{"open", NodePortMode::Open}, std::pair{"off", NodePortMode::Off},
        std::pair{"validators-only", NodePortMode::ValidatorsOnly}}) {
    const auto parsed = parse({"--pool", "pool", "--node", "1", "--node-port", name});
    ASSERT_TRUE(std::holds_alternative<NodeCommandLine>(parsed)) << name;
    EXPECT_EQ(std::get<NodeCommandLine>(parsed).node_port, mode) << name;
  }
}

TEST(NodeCommandLine, RefusesWithTheFirstProblem) {
  struct Case {
    std::vector<std::string_view> args;
    std::string problem;
  };
  // One digit short of a seed, while the next string has the right length but a first character
  // that is no hex digit. They are named variables because the cases hold only views of them; a
  // temporary would be gone before the loop runs.
  const std::string hex63(63, 'a');
  const std::string bad_hex = "g" + std::string(63, 'a');
  // Still valid base58, but it decodes to 33 bytes, so it is refused for its length. The row with
  // 0OIl covers the other reason, characters outside the alphabet.
  const std::string root_of_33 = "1" + ROOT;  // a leading zero byte more
  // Values are checked as they are read, and only then whether the options fit together: --node 0
  // is a bad number and not a missing --pool, and --mode loud is reported before the --bogus
  // behind it. Many numbers lie just outside their range, such as 65536, 86400001, 65 and 101.
  // Signs and trailing letters are refused, as in +5 and 80x. An empty port leaves two spaces in
  // its message. The messages about a seed do not repeat its value, which is secret.
  const Case cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--node-port", "open"}, "--node-port goes with --pool"},
      {{"--pool", "p", "--node", "1", "--node-port", "shut"},
       "unknown node port in --node-port shut (validators-only, open, off or wrong-key)"},
      {{"address"}, "unknown option address"},
      {{"--mode", "loud", "--bogus"}, "unknown mode in --mode loud"},
      {{"--port"}, "option --port needs a value"},
      {{"--address", ""}, "empty address"},
      {{"--port", "65536"}, "bad port in --port 65536 (0-65535 or *)"},
      {{"--port", "-1"}, "bad port in --port -1 (0-65535 or *)"},
      {{"--port", "80x"}, "bad port in --port 80x (0-65535 or *)"},
      {{"--port", ""}, "bad port in --port  (0-65535 or *)"},
      {{"--delay-ms", "86400001"}, "bad delay in --delay-ms 86400001 (0-86400000)"},
      {{"--delay-ms", "+5"}, "bad delay in --delay-ms +5 (0-86400000)"},
      {{"--io-threads", "0"}, "bad count in --io-threads 0 (1-64)"},
      {{"--io-threads", "65"}, "bad count in --io-threads 65 (1-64)"},
      {{"--io-threads", "2x"}, "bad count in --io-threads 2x (1-64)"},
      {{"--io-threads"}, "option --io-threads needs a value"},
      {{"--seed", hex63}, "bad seed in --seed (64 hex digits)"},
      {{"--seed", bad_hex}, "bad seed in --seed (64 hex digits)"},
      {{"--genesis", ""}, "empty file name in --genesis"},
      {{"--ledger-size", "-1"}, "bad count in --ledger-size -1 (0 or more)"},
      {{"--ledger-size", "9223372036854775808"},
       "bad count in --ledger-size 9223372036854775808 (0 or more)"},
      {{"--ledger-root", "0OIl"}, "bad root in --ledger-root 0OIl (base58 of 32 bytes)"},
      {{"--ledger-root", root_of_33},
       "bad root in --ledger-root 1" + ROOT + " (base58 of 32 bytes)"},
      {{"--genesis", "pool", "--ledger-root", ROOT}, "--ledger-root goes without --genesis"},
      {{"--bad-proof", "--ledger-size", "3", "--ledger-root", ROOT},
       "--bad-proof goes with --genesis or --pool (a ledger of transactions)"},
      {{"--ledger-size", "3"},
       "--ledger-size and --ledger-root go together (or --ledger-size with --genesis)"},
      {{"--ledger-root", ROOT},
       "--ledger-size and --ledger-root go together (or --ledger-size with --genesis)"},
      {{"--write-genesis", "4"}, "option --write-genesis needs a count and a folder"},
      {{"--write-genesis", "0", "pool"}, "bad count in --write-genesis 0 (1-100)"},
      {{"--write-genesis", "101", "pool"}, "bad count in --write-genesis 101 (1-100)"},
      {{"--write-genesis", "4", ""}, "empty folder name in --write-genesis"},
      {{"--write-genesis", "4", "pool", "--mode", "silent"},
       "--write-genesis goes with --base-port alone"},
      {{"--base-port", "9700"}, "--base-port goes with --write-genesis"},
      {{"--base-port", "0"}, "bad port in --base-port 0 (1-65535)"},
      {{"--pool", "pool"}, "--pool and --node go together"},
      {{"--node", "1"}, "--pool and --node go together"},
      {{"--node", "0"}, "bad number in --node 0 (1-100)"},
      {{"--pool", "pool", "--node", "1", "--port", "9702"},
       "--pool gives the address, the port, the seed and the genesis file"},
      {{"--pool", "pool", "--node", "1", "--genesis", "other"},
       "--pool gives the address, the port, the seed and the genesis file"},
      {{"--genesis", "pool", "--mode", "silent"},
       "a pool ledger is answered in modes answer, delayed, two-frames and many-frames"},
      {{"--ledger-size", "1", "--ledger-root", ROOT, "--mode", "huge"},
       "a pool ledger is answered in modes answer, delayed, two-frames and many-frames"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto parsed = parse(c.args);
    // Stops this test if the line was accepted, as the next line would throw on a variant that
    // holds no text.
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
    // The whole text is compared, so a change to the wording or to a limit named in a message has
    // to be made in the table as well.
    EXPECT_EQ(std::get<std::string>(parsed), c.problem);
  }
}

}  // namespace
}  // namespace curve_probe::node
