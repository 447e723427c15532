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

constexpr std::int64_t LONGEST_DELAY_MS = 24LL * 60 * 60 * 1000;
constexpr int MOST_IO_THREADS = 64;

struct ModeName {
  std::string_view name;
  ReplyMode mode;
};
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
constexpr std::array<NodePortName, 4> NODE_PORT_NAMES{{
    {"validators-only", NodePortMode::ValidatorsOnly},
    {"open", NodePortMode::Open},
    {"off", NodePortMode::Off},
    {"wrong-key", NodePortMode::WrongKey},
}};

}  // namespace

bool mode_answers(ReplyMode mode) noexcept {
  return mode == ReplyMode::Answer || mode == ReplyMode::Delayed ||
         mode == ReplyMode::TwoFramesFirstInvalid || mode == ReplyMode::ManyFrames;
}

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

std::variant<NodeCommandLine, std::string> parse_node_command_line(
    std::span<const std::string_view> args) {
  NodeCommandLine line;
  NodeConfig& config = line.config;
  bool delay_given = false;
  bool node_port_given = false;
  std::optional<std::uint16_t> base_port;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view option = args[i];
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
      if (i + 2 >= args.size()) return "option --write-genesis needs a count and a folder";
      const auto count = decimal<int>(args[i + 1], MOST_POOL_NODES);
      if (!count || *count == 0) {
        return "bad count in --write-genesis " + std::string(args[i + 1]) + " (1-" +
               std::to_string(MOST_POOL_NODES) + ")";
      }
      if (args[i + 2].empty()) return "empty folder name in --write-genesis";
      line.write_genesis = WriteGenesis{*count, std::string(args[i + 2]), std::nullopt};
      i += 2;
      continue;
    }
    if (option != "--address" && option != "--port" && option != "--mode" &&
        option != "--delay-ms" && option != "--seed" && option != "--io-threads" &&
        option != "--genesis" && option != "--ledger-size" && option != "--ledger-root" &&
        option != "--base-port" && option != "--pool" && option != "--node" &&
        option != "--node-port") {
      return "unknown option " + std::string(option);
    }
    if (i + 1 == args.size()) return "option " + std::string(option) + " needs a value";
    const std::string_view value = args[++i];
    const std::string shown = std::string(option) + " " + std::string(value);

    if (option == "--address") {
      if (value.empty()) return "empty address";
      config.address = value;
      config.ipv6 = value.find(':') != std::string_view::npos;
    } else if (option == "--port") {
      const auto port = value == "*" ? std::optional<int>(0) : decimal<int>(value, 65535);
      if (!port) return "bad port in " + shown + " (0-65535 or *)";
      config.port = *port == 0 ? "*" : std::to_string(*port);
    } else if (option == "--mode") {
      const auto* found = std::find_if(MODE_NAMES.begin(), MODE_NAMES.end(),
                                       [&](const ModeName& m) { return m.name == value; });
      if (found == MODE_NAMES.end()) return "unknown mode in " + shown;
      config.mode = found->mode;
    } else if (option == "--node-port") {
      const auto* found = std::find_if(NODE_PORT_NAMES.begin(), NODE_PORT_NAMES.end(),
                                       [&](const NodePortName& n) { return n.name == value; });
      if (found == NODE_PORT_NAMES.end()) {
        return "unknown node port in " + shown + " (validators-only, open, off or wrong-key)";
      }
      line.node_port = found->mode;
      node_port_given = true;
    } else if (option == "--delay-ms") {
      const auto delay = decimal<std::int64_t>(value, LONGEST_DELAY_MS);
      if (!delay) return "bad delay in " + shown + " (0-" + std::to_string(LONGEST_DELAY_MS) + ")";
      config.delay = std::chrono::milliseconds(*delay);
      delay_given = true;
    } else if (option == "--genesis") {
      if (value.empty()) return "empty file name in --genesis";
      line.genesis = value;
    } else if (option == "--base-port") {
      const auto port = decimal<int>(value, 65535);
      if (!port || *port == 0) return "bad port in " + shown + " (1-65535)";
      base_port = static_cast<std::uint16_t>(*port);
    } else if (option == "--pool") {
      if (value.empty()) return "empty folder name in --pool";
      line.pool = value;
    } else if (option == "--node") {
      const auto number = decimal<int>(value, MOST_POOL_NODES);
      if (!number || *number == 0) {
        return "bad number in " + shown + " (1-" + std::to_string(MOST_POOL_NODES) + ")";
      }
      line.pool_node = *number;
    } else if (option == "--ledger-size") {
      line.ledger_size = decimal<std::int64_t>(value, std::numeric_limits<std::int64_t>::max());
      if (!line.ledger_size) return "bad count in " + shown + " (0 or more)";
    } else if (option == "--ledger-root") {
      if (!is_root_text(value)) return "bad root in " + shown + " (base58 of 32 bytes)";
      line.ledger_root = value;
    } else if (option == "--io-threads") {
      const auto threads = decimal<int>(value, MOST_IO_THREADS);
      if (!threads || *threads == 0) return "bad count in " + shown + " (1-64)";
      config.io_threads = *threads;
    } else {
      config.seed = seed_from_hex(value);
      if (!config.seed) return "bad seed in --seed (64 hex digits)";
    }
  }
  if (config.mode == ReplyMode::Delayed && !delay_given) config.delay = DEFAULT_DELAY;
  if (line.write_genesis) {
    if (args.size() != (base_port ? 5U : 3U)) {
      return "--write-genesis goes with --base-port alone";
    }
    line.write_genesis->base_port = base_port;
    return line;
  }
  if (base_port) return "--base-port goes with --write-genesis";
  if (line.pool.has_value() != line.pool_node.has_value()) return "--pool and --node go together";
  if (node_port_given && !line.pool) return "--node-port goes with --pool";
  if (line.pool && (line.genesis || config.seed || config.address != NodeConfig{}.address ||
                    config.port != NodeConfig{}.port)) {
    return "--pool gives the address, the port, the seed and the genesis file";
  }
  if (line.genesis && line.ledger_root) return "--ledger-root goes without --genesis";
  if (!line.genesis && !line.pool && line.ledger_size.has_value() != line.ledger_root.has_value()) {
    return "--ledger-size and --ledger-root go together (or --ledger-size with --genesis)";
  }
  if (line.bad_proof && !line.genesis && !line.pool) {
    return "--bad-proof goes with --genesis or --pool (a ledger of transactions)";
  }
  // A pool's node in a mode that does not answer fakes a client port that fails: its ledger is
  // never asked for.
  if ((line.genesis || line.ledger_size) && !mode_answers(config.mode)) {
    return "a pool ledger is answered in modes answer, delayed, two-frames and many-frames";
  }
  return line;
}

}  // namespace curve_probe::node
