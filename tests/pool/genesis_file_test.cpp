// The genesis file: the pool that both layouts of its transactions give after every update, and
// the one error each kind of bad file gives. Addresses and host names here are text only: the
// reader checks their form (inet_pton and the rules of a host name) and never looks one up; the
// cases that name a host run in a network namespace of their own all the same, so that no look-up
// could leave the machine.
#include "pool/genesis_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "isolation.hpp"
#include "keys/server_key.hpp"

namespace curve_probe {
namespace {

// The reader decodes a node's dest and derives a CURVE key from it, so these must be real Ed25519
// public keys in base58. Made-up text of the same length could refuse the file and break cases
// that test something else.
constexpr std::string_view KEY_A = "AKnL4NNf3DGWZJS6cPknBuEGnVsV4A4m5tgebLHaRSZ9";
constexpr std::string_view KEY_B = "9hSR6S7WPtxmTojgo6GG3k4yDPecgJY292j7xrsUGWBu";
constexpr std::string_view KEY_C = "GyGKxMyg1p9SsHfm15MkNUu1u9TN2JtTspcdmrtGUdse";

// A node transaction in today's layout, FIELDS inside its data.
std::string wrapped(std::string_view dest, std::string_view fields) {
  // In this layout the dest sits beside the inner data object and the type sits in txn. The seqNo
  // is 1 in every transaction made here, so an expected line such as @5 can come only from the
  // place in the file. The closing line break lets calls be joined into a file.
  return R"({"reqSignature":{},"txn":{"data":{"data":{)" + std::string(fields) + R"(},"dest":")" +
         std::string(dest) +
         R"("},"metadata":{"from":"Th7MpTaRZVRYnPiabds81Y"},"type":"0"},)"
         R"("txnMetadata":{"seqNo":1,"txnId":"fea82e10"},"ver":"1"})"
         "\n";
}

// The same in the older layout.
std::string flat(std::string_view dest, std::string_view fields) {
  // Here type, dest and data are at the top level, with no txn around them and the node's fields
  // directly in data.
  return R"({"data":{)" + std::string(fields) + R"(},"dest":")" + std::string(dest) +
         R"(","identifier":"FYmoFw55GeQH7SRFa37dkx1d2dZ3zUF8ckg7wmL7ofN4","txnId":"fea8","type":"0"})"
         "\n";
}

// The fields of a validator's first transaction.
std::string validator(std::string_view alias, std::string_view ip, std::string_view port) {
  // The port goes in without quotes, so the caller decides its JSON type: 9702 gives a number, and
  // a text must bring its own quotes. The node_ip and node_port differ from the client pair, so a
  // reader that took the wrong pair would show in the summaries.
  return R"("alias":")" + std::string(alias) + R"(","client_ip":")" + std::string(ip) +
         R"(","client_port":)" + std::string(port) +
         R"(,"node_ip":"10.9.9.9","node_port":9701,"services":["VALIDATOR"],"blskey":"4N8aUNHS")";
}

// A transaction of another type: a NYM.
const std::string NYM =
    R"({"reqSignature":{},"txn":{"data":{"dest":"V4SGRU86Z58d6TV7PBUe6f","role":"0",)"
    R"("verkey":"~CoRER63DVYnWZtK8uAzNbx"},"metadata":{},"type":"1"},"txnMetadata":{"seqNo":1},)"
    R"("ver":"1"})"
    "\n";

// "Node1 127.0.0.1:9702 @3": what a test checks of a target.
std::vector<std::string> summary_of(const GenesisPool& pool) {
  std::vector<std::string> targets;
  for (const PoolTarget& target : pool.targets) {
    // The address and port are joined as they stand, without brackets round an IPv6 address, so
    // ::1 with port 9704 reads "::1:9704".
    targets.push_back(target.name + " " + target.zmq_ip + ":" + target.zmq_port + " @" +
                      std::to_string(target.line));
  }
  return targets;
}

// Transactions with the same dest describe one node. A later one replaces the fields it carries
// and leaves the others, whichever layout either is in, and the node keeps the line and the place
// of its first transaction.
TEST(GenesisFile, ReadsBothLayoutsAfterEveryUpdate) {
  // Where such a namespace cannot be set up, the test is skipped with the reason and does not
  // fail.
  if (const auto problem = testing::enter_network_namespace(false)) GTEST_SKIP() << *problem;
  const struct {
    std::string what;
    std::string content;
    std::vector<std::string> targets;
    std::vector<std::string> demoted;
    // Counts transactions of other types and updates as well as first transactions, so it can be
    // far higher than the number of targets.
    std::size_t transactions;
  } cases[] = {
      {"both layouts, other types skipped, blank lines not counted, CRLF and a byte-order mark",
       "\xEF\xBB\xBF" + wrapped(KEY_A, validator("Node1", "127.0.0.1", "9702")) +
           NYM.substr(0, NYM.size() - 1) + "\r\n\n \t\n" +
           flat(KEY_B, validator("Node2", "::1", "9704")) + "\r\n",
       {"Node1 127.0.0.1:9702 @1", "Node2 ::1:9704 @5"},
       {},
       3},
      {"an update changes only what it carries",
       wrapped(KEY_A, validator("Node1", "127.0.0.1", "9702")) +
           wrapped(KEY_B, validator("Node2", "127.0.0.2", "9704")) +
           wrapped(KEY_A, R"("client_port":"9800","alias":null)") +
           // The reader keeps a name as text; it never looks one up.
           flat(KEY_B, R"("client_ip":"node2.example")") + wrapped(KEY_A, ""),
       {"Node1 127.0.0.1:9800 @1", "Node2 node2.example:9704 @2"},
       {},
       5},
      {"a node dropped from the validators is named, one taken back is a target again",
       wrapped(KEY_A, validator("Node1", "127.0.0.1", "9702")) +
           wrapped(KEY_B, validator("Node2", "127.0.0.2", "9704")) +
           wrapped(KEY_C, validator("Node3", "127.0.0.3", "9706")) +
           wrapped(KEY_B, R"("services":[])") + wrapped(KEY_A, R"("services":[])") +
           wrapped(KEY_A, R"("services":["OBSERVER","VALIDATOR"])"),
       {"Node1 127.0.0.1:9702 @1", "Node3 127.0.0.3:9706 @3"},
       {"Node2"},
       6},
      {"a node that was never a validator is neither a target nor demoted; one made a "
       "validator later keeps the place of its first transaction",
       wrapped(KEY_A, R"("alias":"Late","client_ip":"127.0.0.1","client_port":1,"services":[])") +
           wrapped(KEY_B, R"("alias":"Observer","services":[])") +
           wrapped(KEY_C, validator("Node3", "127.0.0.3", "65535")) +
           flat(KEY_A, R"("services":["VALIDATOR"])"),
       {"Late 127.0.0.1:1 @1", "Node3 127.0.0.3:65535 @3"},
       {},
       4},
      {"brackets inside a string, after an escaped quote, nest nothing",
       wrapped(KEY_A, validator(R"(a\")" + std::string(40, '['), "127.0.0.1", "1")),
       {"a\"" + std::string(40, '[') + " 127.0.0.1:1 @1"},
       {},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto pool = read_genesis("pool_transactions_genesis", c.content);
    // The error's text is shown if a file is refused; value() may be read only after this check.
    ASSERT_TRUE(pool) << pool.error().text();
    EXPECT_EQ(summary_of(pool.value()), c.targets);
    EXPECT_EQ(pool.value().demoted, c.demoted);
    EXPECT_EQ(pool.value().transactions, c.transactions);
  }
}

// A node transaction that leaves its node out of the targets must be explained, not dropped in
// silence. An entry holds the node's name, the line that accounts for its state and the reason,
// and the entries come in line order.
TEST(GenesisFile, NamesEveryNodeTransactionThatEndsAsNoValidator) {
  constexpr std::string_view KEY_D = "HGXhgEppkTimn6Q1sGGnps59SocYN3ZeBv89sk5Ceq96";
  const std::string content =
      wrapped(KEY_A, validator("Node1", "127.0.0.1", "9702")) +  // 1
      wrapped(KEY_B, R"("alias":"Node2","client_ip":"h","client_port":1,"servces":["VALIDATOR"])") +
      flat(KEY_C, R"("alias":"Node3","client_ip":"h","client_port":2)") +  // 3
      wrapped(KEY_D, validator("Node4", "h", "3")) +                       // 4
      wrapped(KEY_D, R"("services":["OBSERVER"])") +                       // 5
      R"({"txn":{"type":0,"data":{"dest":"GyGKx","data":{"alias":"Node5"}}}})"
      "\n" +                                                                      // 6
      wrapped(KEY_C, R"("Services":["VALIDATOR"])") +                             // 7
      wrapped(KEY_A, R"("services":["VALIDATOR"])") +                             // 8
      flat("FYmoFw55GeQH7SRFa37dkx1d2dZ3zUF8ckg7wmL7ofN4", R"("services":[])") +  // 9
      R"({"type":0})"
      "\n";  // 10
  const auto pool = read_genesis("g", content);
  ASSERT_TRUE(pool) << pool.error().text();
  EXPECT_EQ(summary_of(pool.value()), std::vector<std::string>{"Node1 127.0.0.1:9702 @1"});
  // Node4 appears here and in not_counted. The other nodes left out were never validators, so they
  // were not demoted.
  EXPECT_EQ(pool.value().demoted, std::vector<std::string>{"Node4"});
  const std::vector<NotCounted> expected = {
      {"Node2", 2, "misspelled services: \"servces\""},
      {"Node4", 5, "demoted"},
      {"Node5", 6, "type 0 as a number, not the text \"0\""},
      {"Node3", 7, "misspelled services: \"Services\""},
      {"FYmoFw55GeQH7SRFa37dkx1d2dZ3zUF8ckg7wmL7ofN4", 9, "services without VALIDATOR"},
      {"", 10, "type 0 as a number, not the text \"0\""},
  };
  EXPECT_EQ(pool.value().not_counted, expected);
  // The two transactions whose type is a number are counted as well.
  EXPECT_EQ(pool.value().transactions, 10U);

  // A node that carries no services at all is named at its first line.
  const auto bare = read_genesis(
      "g", wrapped(KEY_A, validator("Node1", "h", "1")) + wrapped(KEY_B, R"("alias":"Node2")"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare.value().not_counted, (std::vector<NotCounted>{{"Node2", 2, "no services"}}));
}

// The expected keys come from the same derivation function, called directly. What is checked is
// that each target gets the key of its own dest, in file order and from either layout.
TEST(GenesisFile, DerivesEachTargetsServerKeyFromItsDest) {
  const auto pool = read_genesis("g", flat(KEY_C, validator("Node3", "h", "9")) +
                                          wrapped(KEY_A, validator("Node4", "h", "9")));
  ASSERT_TRUE(pool) << pool.error().text();
  ASSERT_EQ(pool.value().targets.size(), 2U);
  EXPECT_EQ(pool.value().targets[0].dest, KEY_C);
  EXPECT_EQ(pool.value().targets[0].server_key, try_derive_curve_server_key(KEY_C).value());
  EXPECT_EQ(pool.value().targets[1].name, "Node4");
  EXPECT_EQ(pool.value().targets[1].server_key, try_derive_curve_server_key(KEY_A).value());
}

TEST(GenesisFile, RefusesTheWholeFileWithTheLineAtFault) {
  if (const auto problem = testing::enter_network_namespace(false)) GTEST_SKIP() << *problem;
  // The loop starts at 1 because the first "1" is already there; ones(1) has no comma.
  const auto ones = [](int count) {  // "1,1,1"
    std::string list = "1";
    for (int i = 1; i < count; ++i) list += ",1";
    return list;
  };
  const std::string first = wrapped(KEY_A, validator("Node1", "127.0.0.1", "9702"));
  const struct {
    // A character written as a JSON escape is harmless in the raw line and is found only in the
    // decoded field, so the error names client_ip or alias. A raw escape byte is blamed on the
    // line itself. One byte-order mark at the start is skipped; a second is refused as U+FEFF at
    // column 1.
    std::string content;
    // Columns count from 1: the eight characters of {"txn": with its blank leave the fault at
    // column 9. A long value is cut in the message: a list of 40 ones is 81 characters, of which
    // the opening bracket and ones(30), 60 in all, are shown before the dots. A file with no
    // validator has no line at fault, so its error names the file alone.
    std::string error;
  } cases[] = {
      {first + "{\"txn\": \n", "g:2: the line is not a JSON object (not JSON from column 9)"},
      {first + "[1, 2]\n", "g:2: the line is not a JSON object"},
      {first + R"({"type":"1","size":-1e400})"
               "\n",
       "g:2: the line is not a JSON object (a number out of range)"},
      {first + "\"0\"\n", "g:2: the line is not a JSON object"},
      {first + std::string(40, '[') + std::string(40, ']') + "\n",
       "g:2: the line is not a transaction (nested deeper than 32 levels)"},
      {first + R"({"txn":{"type":"0","data":{"data":{"alias":"x"}}}})"
               "\n",
       "g:2: the node transaction has no dest"},
      {first + R"({"type":"0","data":{"alias":"x"}})"
               "\n",
       "g:2: the node transaction has no dest"},
      {first + R"({"txn":{"type":"0","data":7}})"
               "\n",
       "g:2: the node transaction's data is not an object"},
      {first + R"({"type":"0","dest":5})"
               "\n",
       "g:2: dest 5 is not a string"},
      {first + flat("0OIl", validator("Node2", "h", "1")),
       "g:2: dest \"0OIl\" is not a verification key (Error while transform to base58: Invalid "
       "character '108' at position 3)"},
      {first + wrapped("11111111111111111111111111111111", validator("Node2", "h", "1")),
       "g:2: dest \"11111111111111111111111111111111\" is not a verification key (Error while "
       "transform to curve25519: Ed25519 public key refused by libsodium: small order, off the "
       "curve or outside the prime-order subgroup)"},
      {first + R"({"type":"0","dest":")" + std::string(KEY_B) +
           R"(","data":[]})"
           "\n",
       "g:2: the node's data is not an object"},
      {first + wrapped(KEY_B, validator("Node2", "h", "0")),
       "g:2: client_port 0 is not a number from 1 to 65535 (a JSON number, or a text of its digits "
       "alone)"},
      {first + wrapped(KEY_B, validator("Node2", "h", "65536")),
       "g:2: client_port 65536 is not a number from 1 to 65535 (a JSON number, or a text of its "
       "digits alone)"},
      {first + wrapped(KEY_B, validator("Node2", "h", "9702.5")),
       "g:2: client_port 9702.5 is not a number from 1 to 65535 (a JSON number, or a text of its "
       "digits alone)"},
      {first + wrapped(KEY_B, validator("Node2", "h", "\"97O2\"")),
       "g:2: client_port \"97O2\" is not a number from 1 to 65535 (a JSON number, or a text of its "
       "digits alone)"},
      {first + wrapped(KEY_A, R"("client_port":-1)"),
       "g:2: client_port -1 is not a number from 1 to 65535 (a JSON number, or a text of its "
       "digits alone)"},
      {first + wrapped(KEY_B, validator("Node2", "h", "\" 9702\"")),
       "g:2: client_port \" 9702\" is not a number from 1 to 65535 (a JSON number, or a text of "
       "its digits alone)"},
      {first + wrapped(KEY_B, validator("Node2", "127.0.0.1 ", "9702")),
       "g:2: client_ip \"127.0.0.1 \" is neither an IP address nor a host name"},
      {first + wrapped(KEY_B, validator("Node2", "tcp://127.0.0.1", "9702")),
       "g:2: client_ip \"tcp://127.0.0.1\" is neither an IP address nor a host name"},
      {first + wrapped(KEY_B, validator("Node2", "node2.example:9702", "9702")),
       "g:2: client_ip \"node2.example:9702\" is neither an IP address nor a host name"},
      {first + wrapped(KEY_A, R"("alias":["a"])"), "g:2: alias [\"a\"] is not a string"},
      {first + wrapped(KEY_A, R"("alias":"")"), "g:2: alias is empty"},
      {first + wrapped(KEY_A, R"("client_ip":"\u001b[2J")"),
       "g:2: client_ip holds a control character (byte 27 at column 1)"},
      {first + wrapped(KEY_A, R"("alias":"Node\u202e1")"),
       "g:2: alias holds an invisible format character (U+202E at column 5)"},
      {first + wrapped(KEY_A, R"("services":"VALIDATOR")"),
       "g:2: services \"VALIDATOR\" is not a list"},
      {first + wrapped(KEY_A, R"("alias":[)" + ones(40) + "]"),
       "g:2: alias [" + ones(30) + "... is not a string"},
      {first + wrapped(KEY_B, R"("alias":"Node2","client_ip":"h","services":["VALIDATOR"])"),
       "g:2: the validator \"Node2\" has no client_port"},
      {first + wrapped(KEY_B, R"("client_ip":"h","client_port":1,"services":["VALIDATOR"])") + NYM +
           wrapped(KEY_B, R"("client_port":2)"),
       "g:2: the validator with dest \"" + std::string(KEY_B) +
           "\" has no alias (nor has any of its updates, the last on line 4)"},
      {wrapped(KEY_B, R"("alias":"Node2","client_port":1,"services":["VALIDATOR"])") + first,
       "g:1: the validator \"Node2\" has no client_ip"},
      {first + flat(KEY_B, validator("Node1", "h", "1")),
       "g:2: the alias \"Node1\" is already that of the validator of line 1"},
      {first + flat(KEY_B, "\"client_port\":\"1\"") + "caf\xE9\n",
       "g:3: the line is not UTF-8 text"},
      {first + "\x1b[2J" + first, "g:2: the line holds a control character (byte 27 at column 1)"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF" + first,
       "g:1: the line holds an invisible format character (U+FEFF at column 1)"},
      {"",
       "g: no validator in it; a validator is a node transaction (type \"0\") whose services "
       "hold \"VALIDATOR\""},
      {NYM + "\n" + wrapped(KEY_A, validator("Node1", "h", "1")) +
           wrapped(KEY_A, R"("services":[])"),
       "g: no validator in it; a validator is a node transaction (type \"0\") whose services "
       "hold \"VALIDATOR\""},
  };
  for (const auto& c : cases) {
    // The contents hold line breaks, control characters and bytes that are not UTF-8, so the trace
    // prints them escaped.
    SCOPED_TRACE(::testing::PrintToString(c.content));
    const auto pool = read_genesis("g", c.content);
    // error() may be read only once the reading is known to have failed, so this check ends the
    // test otherwise.
    ASSERT_FALSE(pool);
    EXPECT_EQ(pool.error().text(), c.error);
  }
}

// The reader takes a file descriptor to watch and gives up once it has something to read. The
// refusal names the file but no line, since no line is at fault.
TEST(GenesisFile, AStopCutsAReadingShortWhereverItIs) {
  std::string content;
  // The one validator comes after 2000 other transactions, so there is a long stretch of reading
  // for the stop to cut short, and the content is valid if read to its end.
  for (int i = 0; i < 2000; ++i) content += NYM;
  content += flat(KEY_A, validator("Node1", "127.0.0.1", "9702"));
  int stop[2] = {-1, -1};
  ASSERT_EQ(::pipe(stop), 0);
  // With the pipe open but empty the same content is read in full, which shows that watching a
  // descriptor does not by itself stop a reading.
  EXPECT_TRUE(read_genesis("g", content, stop[0]));
  // One byte makes the read end readable. Nothing else differs between the two readings, so the
  // second result is due to the stop.
  ASSERT_EQ(::write(stop[1], "x", 1), 1);
  const auto cut = read_genesis("g", content, stop[0]);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().text(), "g: reading it was cut short by a stop");
  ::close(stop[0]);
  ::close(stop[1]);
}

TEST(GenesisFile, NamesTheFileItCannotRead) {
  // load_genesis opens the file itself, unlike read_genesis, which is handed the content and uses
  // the name only in its messages. The path is given in full in the error, followed by the
  // system's own reason.
  const auto pool = load_genesis("/nonexistent/pool_transactions_genesis");
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error().text(),
            "/nonexistent/pool_transactions_genesis: cannot open it: No such file or directory");
}

}  // namespace
}  // namespace curve_probe
