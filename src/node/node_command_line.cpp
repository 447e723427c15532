// Reading the curve-probe-node options into a NodeConfig.
#include "node/node_command_line.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "node/local_pool.hpp"
#include "node/node_keys.hpp"

namespace curve_probe::node {
namespace {

// One day, 86400000 ms. shape_of builds the range in the refusal from this constant, so the check
// and its message move together.
constexpr std::int64_t LONGEST_DELAY_MS = 24LL * 60 * 60 * 1000;
constexpr int MOST_IO_THREADS = 64;

struct ModeName {
  std::string_view name;
  ReplyMode mode;
};
// The size has to follow the list. Too many entries do not compile, but a size larger than the
// list would add entries with an empty name, which an empty --mode value would then match.
constexpr std::array<ModeName, 8> MODE_NAMES{{
    {"answer", ReplyMode::Answer},
    {"silent", ReplyMode::Silent},
    {"invalid-utf8", ReplyMode::InvalidUtf8},
    {"empty", ReplyMode::Empty},
    {"two-frames", ReplyMode::TwoFramesFirstInvalid},
    {"delayed", ReplyMode::Delayed},
    {"huge", ReplyMode::HugeReply},
    {"many-frames", ReplyMode::ManyFrames},
}};

// Reads the whole text as a number from 0 to `highest`, or gives nothing. from_chars takes no
// leading blank or plus sign and reports overflow in `ec`; the `ptr` test refuses trailing
// characters, as in "80x". Zero passes, so callers that need at least 1 test for it themselves.
template <typename T>
std::optional<T> decimal(std::string_view text, T highest) {
  T value{};
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc{} || ptr != end || value < 0 || value > highest) {
    return std::nullopt;
  }
  return value;
}

struct NodePortName {
  std::string_view name;
  NodePortMode mode;
};
// The names are repeated in the help text and in the UnknownName sentence, which both need
// changing along with this table.
constexpr std::array<NodePortName, 4> NODE_PORT_NAMES{{
    {"validators-only", NodePortMode::ValidatorsOnly},
    {"open", NodePortMode::Open},
    {"off", NodePortMode::Off},
    {"wrong-key", NodePortMode::WrongKey},
}};

}  // namespace

// The modes in which a pool ledger shapes the reply. parse_node_command_line refuses a ledger
// option in any other mode, so a new ReplyMode counts as not answering until it is listed here.
bool mode_answers(ReplyMode mode) noexcept {
  return mode == ReplyMode::Answer || mode == ReplyMode::Delayed ||
         mode == ReplyMode::TwoFramesFirstInvalid || mode == ReplyMode::ManyFrames;
}

// The limits are written out here, such as 1-64 threads and 1-100 nodes. Unlike the ranges in
// shape_of they do not follow the constants and must be changed by hand.
const std::string_view NODE_HELP_TEXT =
    "Runs a local CurveZMQ node that answers LEDGER_STATUS requests, for testing a network path.\n"
    "Prints dest=<verification key> and port=<bound port>, then one line per request,\n"
    "until SIGINT or SIGTERM.\n"
    "\n"
    "Options:\n"
    "--address <ip address>  Address to bind (default: 127.0.0.1; IPv6 such as ::1 allowed)\n"
    "--port <port>           Port to bind (default: any free port)\n"
    "--mode <mode>           answer (default), silent, invalid-utf8, empty, two-frames, delayed,\n"
    "                        huge (one 64 MiB frame), many-frames (10000 frames)\n"
    "--delay-ms <ms>         Delay of the answer in delayed mode (default: 1000)\n"
    "--seed <64 hex digits>  Ed25519 seed, to keep the same dest between runs (default: random)\n"
    "--io-threads <count>    libzmq I/O threads, which run the handshakes (1-64, default: 1)\n"
    "--no-curve              Serve without CURVE security (CURVE clients then get nothing)\n"
    "--genesis <file>        Hold the pool ledger of this genesis file (one JSON transaction a\n"
    "                        line) and answer as a validator: a CONSISTENCY_PROOF to an asker\n"
    "                        that is behind, a LEDGER_STATUS otherwise (in modes answer,\n"
    "                        delayed, two-frames and many-frames)\n"
    "--ledger-size <count>   With --genesis: hold only its first <count> transactions (a node\n"
    "                        that is behind); with --ledger-root: the ledger's size\n"
    "--ledger-root <base58>  With --ledger-size and no --genesis: the ledger's Merkle root (a\n"
    "                        node that is behind or has diverged)\n"
    "--bad-proof             With a pool ledger: send consistency proofs that do not verify\n"
    "--write-genesis <count> <folder>\n"
    "                        Make a local pool of <count> nodes (1-100) on 127.0.0.1 in <folder>:\n"
    "                        each node's seed (<alias>.seed) and the pool_genesis file; print\n"
    "                        how to start each node, then exit\n"
    "--base-port <port>      With --write-genesis: node K takes <port>+2(K-1) and the port\n"
    "                        after it as client port (default: ports free at the time)\n"
    "--pool <folder> --node <K>\n"
    "                        Run node K of the pool in <folder>: its address, client port and\n"
    "                        seed, holding the pool ledger of its pool_genesis (in the answering\n"
    "                        modes; --mode fakes a client port that fails), and its node port,\n"
    "                        which admits the pool's validators only\n"
    "--node-port <how>       With --pool: validators-only (default), open (admits any client),\n"
    "                        off (not served) or wrong-key (served with another key)\n"
    "--version               The version line\n"
    "-h, --help              This text\n";

namespace {

// The noun and the range of what an option takes, for its BadValue sentence.
struct ValueShape {
  std::string_view option;
  std::string_view noun;
  // A std::string where the others are views, because some ranges are put together from constants
  // at run time.
  std::string range;
};

// The table is built on the first call and lives until the program ends, so the returned pointer
// stays valid. --seed has no entry on purpose: the null result leads text() to a sentence that
// leaves the value out.
const ValueShape* shape_of(std::string_view option) {
  static const ValueShape SHAPES[] = {
      {"--write-genesis", "count", "1-" + std::to_string(MOST_POOL_NODES)},
      {"--port", "port", "0-65535 or *"},
      {"--delay-ms", "delay", "0-" + std::to_string(LONGEST_DELAY_MS)},
      {"--base-port", "port", "1-65535"},
      {"--node", "number", "1-" + std::to_string(MOST_POOL_NODES)},
      {"--ledger-size", "count", "0 or more"},
      {"--ledger-root", "root", "base58 of 32 bytes"},
      {"--io-threads", "count", "1-" + std::to_string(MOST_IO_THREADS)},
  };
  for (const ValueShape& shape : SHAPES) {
    if (shape.option == option) return &shape;
  }
  return nullptr;
}

std::string_view rule_text(NodeUsageError::Rule rule) {
  using Rule = NodeUsageError::Rule;
  switch (rule) {
    case Rule::WriteGenesisAlone:
      return "--write-genesis goes with --base-port alone";
    case Rule::BasePortNeedsWriteGenesis:
      return "--base-port goes with --write-genesis";
    case Rule::PoolAndNodeTogether:
      return "--pool and --node go together";
    case Rule::NodePortNeedsPool:
      return "--node-port goes with --pool";
    case Rule::PoolGivesItsOwn:
      return "--pool gives the address, the port, the seed and the genesis file";
    case Rule::LedgerRootWithoutGenesis:
      return "--ledger-root goes without --genesis";
    case Rule::LedgerSizeAndRoot:
      return "--ledger-size and --ledger-root go together (or --ledger-size with --genesis)";
    case Rule::BadProofNeedsTransactions:
      return "--bad-proof goes with --genesis or --pool (a ledger of transactions)";
    case Rule::LedgerNeedsAnsweringMode:
      return "a pool ledger is answered in modes answer, delayed, two-frames and many-frames";
  }
  // Only a value outside the enumeration gets here.
  return "these options do not go together";
}

}  // namespace

// The sentences rest on which kinds the parser pairs with which options: EmptyValue, for one,
// comes only from options that take an address, a file or a folder. An option that starts to use
// another kind needs its wording here.
std::string NodeUsageError::text() const {
  switch (kind) {
    case Kind::UnknownOption:
      return "unknown option " + option;
    case Kind::MissingValue:
      // The one option that takes two values, hence its own sentence.
      if (option == "--write-genesis") return "option --write-genesis needs a count and a folder";
      return "option " + option + " needs a value";
    case Kind::EmptyValue:
      if (option == "--address") return "empty address";
      if (option == "--genesis") return "empty file name in " + option;
      return "empty folder name in " + option;
    case Kind::BadValue:
      // "--port 70000" gives "bad port in --port 70000 (0-65535 or *)". Whatever has no shape
      // falls through to the seed sentence, so a new option that reports BadValue needs an entry
      // in shape_of.
      if (const ValueShape* shape = shape_of(option)) {
        return "bad " + std::string(shape->noun) + " in " + option + " " + value + " (" +
               shape->range + ")";
      }
      return "bad seed in --seed (64 hex digits)";
    case Kind::UnknownName:
      if (option == "--mode") return "unknown mode in --mode " + value;
      return "unknown node port in --node-port " + value +
             " (validators-only, open, off or wrong-key)";
    case Kind::Combination:
      return std::string(rule_text(rule));
  }
  return "the command line cannot be used";
}

// Works in two passes: the loop checks each option's value by itself, and the tests after it judge
// the combinations, so the order of the options does not matter to them. The first error ends the
// reading. Where an option with a single value is repeated, the last value holds.
Result<NodeCommandLine, NodeUsageError> parse_node_command_line(
    std::span<const std::string_view> args) {
  using Kind = NodeUsageError::Kind;
  using Rule = NodeUsageError::Rule;
  // Copies the option and the value into strings, so that the error does not depend on the life of
  // `args`.
  const auto refused = [](Kind kind, std::string_view option = {}, std::string_view value = {}) {
    return Err{NodeUsageError{kind, std::string(option), std::string(value), {}}};
  };
  const auto broken = [](Rule rule) {
    return Err{NodeUsageError{Kind::Combination, {}, {}, rule}};
  };
  NodeCommandLine line;
  NodeConfig& config = line.config;
  bool delay_given = false;
  bool node_port_given = false;
  std::optional<std::uint16_t> base_port;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view option = args[i];
    // Takes effect where it stands: "--help --port x" shows the help, while "--port x --help" is
    // refused for its port before the help is reached.
    if (option == "-h" || option == "--help") {
      line.help = true;
      return line;
    }
    if (option == "--version") {
      line.version = true;
      return line;
    }
    if (option == "--no-curve") {
      config.curve = false;
      continue;
    }
    if (option == "--bad-proof") {
      line.bad_proof = true;
      continue;
    }
    if (option == "--write-genesis") {
      // Both values must follow: with the option at index 0, three arguments are enough and two
      // are not.
      if (i + 2 >= args.size()) return refused(Kind::MissingValue, option);
      const auto count = decimal<int>(args[i + 1], MOST_POOL_NODES);
      if (!count || *count == 0) return refused(Kind::BadValue, option, args[i + 1]);
      if (args[i + 2].empty()) return refused(Kind::EmptyValue, option);
      // The base port is left open here, since --base-port may come later; it is filled in after
      // the loop.
      line.write_genesis = WriteGenesis{*count, std::string(args[i + 2]), std::nullopt};
      // Steps over the two values; the loop's own increment then moves on to the next option.
      i += 2;
      continue;
    }
    // Tested before the value is fetched, so that an unknown option in last place is called
    // unknown rather than short of a value. The list must match the chain below, whose final else
    // takes whatever is left as --seed: an option added here but not there would be read as a
    // seed.
    if (option != "--address" && option != "--port" && option != "--mode" &&
        option != "--delay-ms" && option != "--seed" && option != "--io-threads" &&
        option != "--genesis" && option != "--ledger-size" && option != "--ledger-root" &&
        option != "--base-port" && option != "--pool" && option != "--node" &&
        option != "--node-port") {
      return refused(Kind::UnknownOption, option);
    }
    if (i + 1 == args.size()) return refused(Kind::MissingValue, option);
    // The next argument is the value whatever it looks like. In "--pool --node 1" the folder is
    // "--node", and "1" is then refused as an unknown option.
    const std::string_view value = args[++i];
    const auto bad_value = [&] { return refused(Kind::BadValue, option, value); };
    const auto empty_value = [&] { return refused(Kind::EmptyValue, option); };

    if (option == "--address") {
      if (value.empty()) return empty_value();
      config.address = value;
      // A colon occurs in IPv6 addresses, with or without brackets, and not in dotted IPv4 ones,
      // so it is enough to choose the socket option.
      config.ipv6 = value.find(':') != std::string_view::npos;
    } else if (option == "--port") {
      const auto port = value == "*" ? std::optional<int>(0) : decimal<int>(value, 65535);
      if (!port) return bad_value();
      // 0 and "*" both become "*", the form NodeConfig uses for any free port. Other numbers are
      // written anew from their value, so "080" becomes "80".
      config.port = *port == 0 ? "*" : std::to_string(*port);
    } else if (option == "--mode") {
      const auto* found = std::find_if(MODE_NAMES.begin(), MODE_NAMES.end(),
                                       [&](const ModeName& m) { return m.name == value; });
      if (found == MODE_NAMES.end()) return refused(Kind::UnknownName, option, value);
      config.mode = found->mode;
    } else if (option == "--node-port") {
      const auto* found = std::find_if(NODE_PORT_NAMES.begin(), NODE_PORT_NAMES.end(),
                                       [&](const NodePortName& n) { return n.name == value; });
      if (found == NODE_PORT_NAMES.end()) return refused(Kind::UnknownName, option, value);
      line.node_port = found->mode;
      // Kept apart from the mode, so that naming the default outright, as in "--node-port
      // validators-only", still counts as given and needs --pool.
      node_port_given = true;
    } else if (option == "--delay-ms") {
      const auto delay = decimal<std::int64_t>(value, LONGEST_DELAY_MS);
      if (!delay) return bad_value();
      config.delay = std::chrono::milliseconds(*delay);
      // Remembered so that an explicit "--delay-ms 0" is not taken for a missing one and replaced
      // by the default after the loop.
      delay_given = true;
    } else if (option == "--genesis") {
      if (value.empty()) return empty_value();
      line.genesis = value;
    } else if (option == "--base-port") {
      const auto port = decimal<int>(value, 65535);
      if (!port || *port == 0) return bad_value();
      base_port = static_cast<std::uint16_t>(*port);
    } else if (option == "--pool") {
      if (value.empty()) return empty_value();
      line.pool = value;
    } else if (option == "--node") {
      const auto number = decimal<int>(value, MOST_POOL_NODES);
      if (!number || *number == 0) return bad_value();
      line.pool_node = *number;
    } else if (option == "--ledger-size") {
      // The ceiling is the type's own maximum, so what gets refused is a sign, a stray character
      // or an overflow. Zero is a valid size.
      line.ledger_size = decimal<std::int64_t>(value, std::numeric_limits<std::int64_t>::max());
      if (!line.ledger_size) return bad_value();
    } else if (option == "--ledger-root") {
      if (!is_root_text(value)) return bad_value();
      line.ledger_root = value;
    } else if (option == "--io-threads") {
      const auto threads = decimal<int>(value, MOST_IO_THREADS);
      if (!threads || *threads == 0) return bad_value();
      config.io_threads = *threads;
    } else {
      // The final else, which --seed alone reaches.
      config.seed = seed_from_hex(value);
      if (!config.seed) return refused(Kind::BadValue, option);  // a secret: never shown
    }
  }
  // Decided after the loop because --delay-ms may stand before or after --mode.
  if (config.mode == ReplyMode::Delayed && !delay_given) config.delay = DEFAULT_DELAY;
  if (line.write_genesis) {
    // Counting the arguments rules out every other option at once: three for --write-genesis and
    // its values, five with --base-port and its value. "--mode silent" beside it makes five
    // without a base port and is refused.
    if (args.size() != (base_port ? 5U : 3U)) return broken(Rule::WriteGenesisAlone);
    line.write_genesis->base_port = base_port;
    return line;
  }
  // A base port that gets this far came without --write-genesis, as that case has returned above.
  if (base_port) return broken(Rule::BasePortNeedsWriteGenesis);
  // True where exactly one of the two was given.
  if (line.pool.has_value() != line.pool_node.has_value()) return broken(Rule::PoolAndNodeTogether);
  if (node_port_given && !line.pool) return broken(Rule::NodePortNeedsPool);
  // Address and port are compared with a fresh NodeConfig's, so a value equal to the default, such
  // as "--port 0", counts as not given.
  if (line.pool && (line.genesis || config.seed || config.address != NodeConfig{}.address ||
                    config.port != NodeConfig{}.port)) {
    return broken(Rule::PoolGivesItsOwn);
  }
  if (line.genesis && line.ledger_root) return broken(Rule::LedgerRootWithoutGenesis);
  // With neither a genesis file nor a pool, the ledger is known only by its size and root, and one
  // says nothing without the other. With --genesis, a size alone is allowed and cuts the ledger
  // short.
  if (!line.genesis && !line.pool && line.ledger_size.has_value() != line.ledger_root.has_value()) {
    return broken(Rule::LedgerSizeAndRoot);
  }
  // A ledger given by size and root alone has no transactions to build a consistency proof from,
  // so there would be none to spoil.
  if (line.bad_proof && !line.genesis && !line.pool) {
    return broken(Rule::BadProofNeedsTransactions);
  }
  // A pool's node in a mode that does not answer fakes a client port that fails: its ledger is
  // never asked for.
  if ((line.genesis || line.ledger_size) && !mode_answers(config.mode)) {
    return broken(Rule::LedgerNeedsAnsweringMode);
  }
  return line;
}

}  // namespace curve_probe::node
