// Reading the curve-probe-node options into a NodeConfig.
#include "node/node_command_line.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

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

std::optional<std::array<std::uint8_t, 32>> seed_of(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  std::array<std::uint8_t, 32> seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) {
    const auto byte = hex.substr(2 * i, 2);
    const char* end = byte.data() + byte.size();
    if (std::from_chars(byte.data(), end, seed[i], 16).ptr != end) return std::nullopt;
  }
  return seed;
}

}  // namespace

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
    "--version               The version line\n"
    "-h, --help              This text\n";

std::variant<NodeCommandLine, std::string> parse_node_command_line(
    std::span<const std::string_view> args) {
  NodeCommandLine line;
  NodeConfig& config = line.config;
  bool delay_given = false;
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
    if (option != "--address" && option != "--port" && option != "--mode" &&
        option != "--delay-ms" && option != "--seed" && option != "--io-threads" &&
        option != "--genesis" && option != "--ledger-size" && option != "--ledger-root") {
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
    } else if (option == "--delay-ms") {
      const auto delay = decimal<std::int64_t>(value, LONGEST_DELAY_MS);
      if (!delay) return "bad delay in " + shown + " (0-" + std::to_string(LONGEST_DELAY_MS) + ")";
      config.delay = std::chrono::milliseconds(*delay);
      delay_given = true;
    } else if (option == "--genesis") {
      if (value.empty()) return "empty file name in --genesis";
      line.genesis = value;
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
      config.seed = seed_of(value);
      if (!config.seed) return "bad seed in --seed (64 hex digits)";
    }
  }
  if (config.mode == ReplyMode::Delayed && !delay_given) config.delay = DEFAULT_DELAY;
  if (line.genesis && line.ledger_root) return "--ledger-root goes without --genesis";
  if (!line.genesis && line.ledger_size.has_value() != line.ledger_root.has_value()) {
    return "--ledger-size and --ledger-root go together (or --ledger-size with --genesis)";
  }
  const bool answers = config.mode == ReplyMode::Answer || config.mode == ReplyMode::Delayed ||
                       config.mode == ReplyMode::TwoFramesFirstInvalid ||
                       config.mode == ReplyMode::ManyFrames;
  if ((line.genesis || line.ledger_size) && !answers) {
    return "a pool ledger is answered in modes answer, delayed, two-frames and many-frames";
  }
  return line;
}

}  // namespace curve_probe::node
