// curve-probe-node: runs a local node until SIGINT or SIGTERM, telling a script or an operator
// its key and port and showing each request that reaches it.
#include <signal.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "node/local_node.hpp"
#include "node/local_pool.hpp"
#include "node/node_command_line.hpp"
#include "version/version.hpp"

namespace {

using curve_probe::node::Request;

// One write per line, so that a reader sees each line as soon as it is complete. A reader that
// has gone away is no reason to stop serving, so failures are ignored.
void print_line(std::string line) {
  line.push_back('\n');
  std::string_view left = line;
  while (!left.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, left.data(), left.size());
    if (n < 0) return;
    left.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The probe's identities are base64 text; anything else is shown in hexadecimal.
std::string shown_identity(std::string_view identity) {
  bool printable = !identity.empty();
  for (const char c : identity) printable = printable && c > ' ' && c < '\x7f';
  if (printable) return std::string(identity);
  static constexpr std::string_view DIGITS = "0123456789abcdef";
  std::string hex = "0x";
  for (const char c : identity) {
    const auto byte = static_cast<unsigned char>(c);
    hex.push_back(DIGITS[byte >> 4U]);
    hex.push_back(DIGITS[byte & 0xfU]);
  }
  return hex;
}

void show_request(const Request& request) {
  std::size_t bytes = 0;
  for (const auto& frame : request.frames) bytes += frame.size();
  std::string line =
      "request from " + shown_identity(request.identity) + ": " + std::to_string(bytes) + " bytes";
  if (request.frames.size() != 1)
    line += " in " + std::to_string(request.frames.size()) + " frames";
  print_line(std::move(line));
}

int write_pool(const curve_probe::node::WriteGenesis& asked) {
  using namespace curve_probe::node;
  const auto written = write_local_pool(asked.count, asked.dir, asked.base_port);
  if (!written) {
    std::fprintf(stderr, "curve-probe-node: %s\n", written.error().text().c_str());
    return 1;
  }
  const auto& nodes = written.value();
  print_line("genesis=" + asked.dir + "/" + std::string(POOL_GENESIS));
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    const PoolNode& node = nodes[k];
    print_line(node.alias + " " + node.address + ":" + std::to_string(node.client_port) +
               " dest=" + node.dest + ": curve-probe-node --pool " + asked.dir + " --node " +
               std::to_string(k + 1));
  }
  return 0;
}

// How a pool's node serves its node port, beside its client port (`client`, not yet loaded with
// its ledger): as its node_port_mode says, or nothing when it is off.
std::optional<curve_probe::node::NodeConfig> node_stack_config(
    const curve_probe::node::NodeCommandLine& line, const curve_probe::node::PoolMember& member) {
  using namespace curve_probe::node;
  if (line.node_port == NodePortMode::Off) return std::nullopt;
  NodeConfig config;
  config.address = member.node_address;
  config.ipv6 = member.node_address.find(':') != std::string::npos;
  config.port = member.node_port;
  // Another key than the dest's: a random one.
  if (line.node_port != NodePortMode::WrongKey) config.seed = member.seed;
  if (line.node_port == NodePortMode::ValidatorsOnly) {
    config.refuse_clients = true;
    config.admitted_clients = member.validator_keys;
  }
  return config;
}

// The ledger the command line asks for, into `line.config`, and a pool node's node stack into
// `node_stack`; false after saying why it cannot.
bool load_ledger(curve_probe::node::NodeCommandLine& line,
                 std::optional<curve_probe::node::NodeConfig>& node_stack) {
  using namespace curve_probe::node;
  if (line.pool) {
    auto member = pool_member(*line.pool, *line.pool_node);
    if (!member) {
      std::fprintf(stderr, "curve-probe-node: %s\n", member.error().text().c_str());
      return false;
    }
    PoolMember& found = member.value();
    line.config.address = found.address;
    line.config.ipv6 = found.address.find(':') != std::string::npos;
    line.config.port = found.port;
    line.config.seed = found.seed;
    node_stack = node_stack_config(line, found);
    sodium_memzero(found.seed.data(), found.seed.size());
    // A node that has diverged holds the size and root given; any other, the pool's
    // transactions, where its mode answers at all.
    if (!line.ledger_root && mode_answers(line.config.mode)) line.genesis = found.genesis;
  }
  if (!line.genesis) {
    if (line.ledger_size) line.config.ledger = given_ledger(*line.ledger_size, *line.ledger_root);
    return true;
  }
  std::ifstream file(*line.genesis, std::ios::binary);
  if (!file) {
    // As curve-probe and curve-probe-exporter say it of the same file.
    std::fprintf(stderr, "curve-probe-node: %s: cannot open it: %s\n", line.genesis->c_str(),
                 std::strerror(errno));
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  if (!file) {
    std::fprintf(stderr, "curve-probe-node: %s: cannot read it\n", line.genesis->c_str());
    return false;
  }
  const auto transactions = genesis_transactions(text.str());
  if (!transactions) {
    std::fprintf(stderr, "curve-probe-node: %s:%s\n", line.genesis->c_str(),
                 transactions.error().text().c_str());
    return false;
  }
  const auto& all = transactions.value();
  if (line.ledger_size && static_cast<std::uint64_t>(*line.ledger_size) > all.size()) {
    std::fprintf(stderr,
                 "curve-probe-node: --ledger-size %lld is more than the %zu transactions of %s\n",
                 static_cast<long long>(*line.ledger_size), all.size(), line.genesis->c_str());
    return false;
  }
  std::optional<std::size_t> size;
  if (line.ledger_size) size = static_cast<std::size_t>(*line.ledger_size);
  line.config.ledger = ledger_of(all, size);
  return true;
}

// Says why a node could not start; the status the program ends with.
int stop_on(const curve_probe::node::NodeError& error) {
  std::fprintf(stderr, "curve-probe-node: %s\n", error.text().c_str());
  return 1;
}

// The node port's line: "node_port=P", or what it fakes.
std::string node_port_line(curve_probe::node::NodePortMode mode, std::uint16_t port) {
  using curve_probe::node::NodePortMode;
  std::string line = "node_port=" + std::to_string(port);
  if (mode == NodePortMode::Open) line += " (open to any client)";
  if (mode == NodePortMode::WrongKey) line += " (served with another key)";
  return line;
}

}  // namespace

namespace {

int run(int argc, char** argv) {
  using namespace curve_probe::node;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  auto parsed = parse_node_command_line(args);
  if (!parsed) {
    std::fprintf(stderr, "curve-probe-node: %s\nTry curve-probe-node --help.\n",
                 parsed.error().text().c_str());
    return 2;
  }
  NodeCommandLine& line = parsed.value();
  if (line.help) {
    std::fwrite(NODE_HELP_TEXT.data(), 1, NODE_HELP_TEXT.size(), stdout);
    return 0;
  }
  if (line.version) {
    print_line(curve_probe::version_line("curve-probe-node"));
    return 0;
  }

  if (line.write_genesis) return write_pool(*line.write_genesis);
  std::optional<NodeConfig> node_stack;
  if (!load_ledger(line, node_stack)) return 1;
  if (line.bad_proof && line.config.ledger) line.config.ledger->altered_proofs = true;

  // Blocked before any thread starts, so that every thread inherits the mask and the signals
  // wait for sigwait below instead of killing the process half-way through a reply.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A script that read the first two lines and closed the pipe must not kill the node.
  signal(SIGPIPE, SIG_IGN);

  // A node that stops serving wakes the wait below as a stop signal would; its failure() tells
  // the two apart.
  const auto wake_on_failure = [](const NodeError&) { (void)::kill(::getpid(), SIGTERM); };
  line.config.on_request = show_request;
  line.config.on_failure = wake_on_failure;
  std::vector<std::string> ledger_lines;
  if (const auto& ledger = line.config.ledger) {
    ledger_lines = {"ledger_size=" + std::to_string(ledger->size), "ledger_root=" + ledger->root};
  }
  // The node stack answers a validator as the client stack does, with the same ledger.
  if (node_stack) {
    node_stack->ledger = line.config.ledger;
    node_stack->on_request = show_request;
    node_stack->on_failure = wake_on_failure;
  }
  auto started = LocalNode::start(std::move(line.config));
  if (!started) return stop_on(started.error());
  LocalNode& node = started.value();
  std::optional<LocalNode> node_port;
  if (node_stack) {
    auto node_port_started = LocalNode::start(std::move(*node_stack));
    if (!node_port_started) return stop_on(node_port_started.error());
    node_port = std::move(node_port_started).value();
  }
  print_line("dest=" + node.dest());
  print_line("port=" + std::to_string(node.port()));
  for (const std::string& ledger_line : ledger_lines) print_line(ledger_line);
  if (node_port) print_line(node_port_line(line.node_port, node_port->port()));
  int received = 0;
  while (sigwait(&stop_signals, &received) != 0) {
  }
  if (node_port) node_port->stop();
  node.stop();
  // A node that stopped serving on an error says so, as a node that could not start does.
  if (const auto failed = node.failure()) return stop_on(*failed);
  if (const auto failed = node_port ? node_port->failure() : std::nullopt) return stop_on(*failed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "curve-probe-node: %s\n", e.what());
    return 1;
  }
}
