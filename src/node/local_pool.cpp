// Writing a local pool's seeds and genesis file, and reading one node of it back.
#include "node/local_pool.hpp"

#include <sodium.h>

#include <array>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "node/base58_encode.hpp"
#include "node/node_ledger.hpp"
#include "posix/loopback_port.hpp"
#include "posix/new_files.hpp"

namespace curve_probe::node {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Bytes of a BLS public key and of a steward's identifier, the shapes of "blskey" and "from".
constexpr std::size_t BLS_KEY_BYTES = 128;
constexpr std::size_t STEWARD_ID_BYTES = 16;

// Each call draws fresh bytes from libsodium's generator, so pools made with the same arguments
// still differ in these texts. write_local_pool runs sodium_init before the first call.
std::string random_base58(std::size_t bytes) {
  std::vector<std::uint8_t> random(bytes);
  randombytes_buf(random.data(), random.size());
  return base58_encode(random);
}

// Two lower-case digits a byte, the high half first: the byte 58 (0x3A) gives "3a", and a 32-byte
// seed gives the 64 digits that a seed file holds.
std::string hex_of(std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view DIGITS = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : bytes) {
    text.push_back(DIGITS[byte >> 4U]);
    text.push_back(DIGITS[byte & 0xFU]);
  }
  return text;
}

using Kind = LocalPoolError::Kind;

// Writes `text` to a new file at `path` with `mode`; refuses a file that exists.
Status<LocalPoolError> write_new_file(const std::string& path, std::string_view text, mode_t mode) {
  // The call is qualified because this function has the same name and would otherwise be found
  // first.
  auto written = curve_probe::write_new_file(path, text, mode);
  if (written) return Unit{};
  // The failed call's name picks the sentence: "open" means that no file was made ("cannot
  // create"), and any other call that the file was opened but not completed ("cannot write").
  const bool opening = std::string_view(written.error().call) == "open";
  return Err{
      LocalPoolError{opening ? Kind::CreatingFile : Kind::WritingFile, path, 0, written.error()}};
}

// `count` ports that are free on 127.0.0.1 now, each held at once so that none comes twice.
Result<std::vector<std::uint16_t>, LocalPoolError> free_ports(std::size_t count) {
  // The holds last until the function returns. Were each one let go inside the loop, a later turn
  // could be given the same port again.
  std::vector<HeldPort> held;
  std::vector<std::uint16_t> ports;
  for (std::size_t i = 0; i < count; ++i) {
    auto port = hold_loopback_port();
    if (!port) return Err{LocalPoolError{Kind::NoFreePort, {}, 0, port.error()}};
    // The number is copied out before the next line moves the result away; the two lines cannot
    // change places.
    ports.push_back(port.value().port);
    held.push_back(std::move(port).value());
  }
  return ports;
}

// Builds one line of the genesis file. ordered_json keeps the keys in the order written here,
// where plain json would sort them by name.
std::string transaction_of(const PoolNode& node, int seq_no) {
  Hash txn_id{};
  // The hash runs over the characters of the base58 text, not over the 32 key bytes that the text
  // stands for.
  crypto_hash_sha256(txn_id.data(), reinterpret_cast<const unsigned char*>(node.dest.data()),
                     node.dest.size());
  const ordered_json fields = {{"alias", node.alias},
                               {"client_ip", node.address},
                               {"client_port", node.client_port},
                               {"node_ip", node.address},
                               {"node_port", node.node_port},
                               {"services", {"VALIDATOR"}},
                               {"blskey", random_base58(BLS_KEY_BYTES)}};
  // A braced list becomes a JSON object only where each of its items is a pair that starts with a
  // string. Hence the double braces around the single "from" pair: with one pair of braces it
  // would be an array of two strings.
  const ordered_json transaction = {{"reqSignature", ordered_json::object()},
                                    {"txn",
                                     {{"data", {{"data", fields}, {"dest", node.dest}}},
                                      {"metadata", {{"from", random_base58(STEWARD_ID_BYTES)}}},
                                      {"type", "0"}}},
                                    {"txnMetadata", {{"seqNo", seq_no}, {"txnId", hex_of(txn_id)}}},
                                    {"ver", "1"}};
  // dump() without an indent puts no line break into the text, which the format of one transaction
  // a line depends on.
  return transaction.dump();
}

}  // namespace

std::string LocalPoolError::text() const {
  // A lambda rather than a value worked out up front: std::get throws std::bad_variant_access
  // where `cause` holds another type, so only the kinds that carry a PosixError may call it.
  const auto reason = [this] {
    return std::string(std::strerror(std::get<PosixError>(cause).number));
  };
  switch (kind) {
    case Kind::NodeCount:
      return "a pool has 1 to " + std::to_string(MOST_POOL_NODES) + " nodes";
    case Kind::PortsPastTheEnd:
      return "the ports from --base-port " + std::to_string(number) + " on run past 65535";
    case Kind::NoFreePort: {
      const PosixError& error = std::get<PosixError>(cause);
      // A socket that could not even be made says nothing about ports, so that error speaks for
      // itself without the sentence about a free port.
      if (std::string_view(error.call) == "socket") return error.text();
      return "cannot find a free port on 127.0.0.1: " + reason();
    }
    case Kind::MakingFolder:
      return "cannot make " + path + ": " + reason();
    case Kind::PoolExists:
      return path + " exists already; make the pool in another folder";
    case Kind::Keys:
      return std::get<NodeError>(cause).text();
    case Kind::CreatingFile:
      return "cannot create " + path + ": " + reason();
    case Kind::WritingFile:
      return "cannot write " + path + ": " + reason();
    case Kind::ReadingGenesis:
      return "cannot read " + path;
    case Kind::GenesisLine:
      return path + ":" + std::get<GenesisLineError>(cause).text();
    case Kind::NoSuchNode:
      return path + " has no node " + std::to_string(number);
    case Kind::NoSeed:
      return "no seed of 64 hex digits in " + path;
    case Kind::IncompleteNode:
      return path + ": node " + std::to_string(number) +
             " has no txn.data.data with alias, client_ip, client_port, node_ip and node_port";
  }
  // Reached only by a value outside the enumeration, as each kind returns in the switch.
  return "the local pool cannot be used";
}

// Count and ports are settled before the disk is touched, then each node's seed file is written,
// and pool_genesis last. The genesis file therefore exists only once every seed it relies on has
// been written; keep that order, since its presence is what marks a folder as holding a pool.
Result<std::vector<PoolNode>, LocalPoolError> write_local_pool(
    int count, const std::string& dir, std::optional<std::uint16_t> base_port) {
  if (count < 1 || count > MOST_POOL_NODES)
    return Err{LocalPoolError{Kind::NodeCount, {}, count, {}}};
  const std::size_t ports_needed = 2 * static_cast<std::size_t>(count);
  std::vector<std::uint16_t> ports;
  if (base_port) {
    // The last port used is base + 2 * count - 1. Three nodes need six ports, so base 65530 ends
    // at 65535 and is accepted, while 65531 is refused. The sum is taken in std::size_t and does
    // not wrap at 65536.
    if (*base_port == 0 || *base_port + ports_needed - 1 > 65535) {
      return Err{LocalPoolError{Kind::PortsPastTheEnd, {}, *base_port, {}}};
    }
    for (std::size_t i = 0; i < ports_needed; ++i) {
      ports.push_back(static_cast<std::uint16_t>(*base_port + i));
    }
  } else {
    auto found = free_ports(ports_needed);
    if (!found) return Err{std::move(found).error()};
    ports = std::move(found).value();
  }
  if (auto made = make_folder(dir, 0755); !made) {
    return Err{LocalPoolError{Kind::MakingFolder, dir, 0, made.error()}};
  }
  // sodium_init returns 1 where the library was initialised earlier, so only a negative result is
  // a failure.
  if (sodium_init() < 0) {
    return Err{LocalPoolError{Kind::Keys, {}, 0, NodeError{NodeStep::InitialisingSodium, {}, {}}}};
  }

  const std::string genesis_path = dir + "/" + std::string(POOL_GENESIS);
  // Looked up before any seed is drawn, so that an existing pool is refused by its own message and
  // gains no further seed files.
  if (path_exists(genesis_path)) return Err{LocalPoolError{Kind::PoolExists, genesis_path, 0, {}}};
  std::vector<PoolNode> nodes;
  std::string genesis;
  for (int k = 1; k <= count; ++k) {
    // Two ports a node, the node port first: node 3 takes ports[4] and ports[5], which with base
    // port 9700 are 9704 and 9705.
    const std::size_t first_port = 2 * static_cast<std::size_t>(k - 1);
    PoolNode node;
    node.alias = "Node" + std::to_string(k);
    node.node_port = ports[first_port];
    node.client_port = ports[first_port + 1];
    Key32 seed{};
    randombytes_buf(seed.data(), seed.size());
    {
      // The block ends the life of the derived keys as soon as the public one has been copied into
      // `dest`.
      auto keys = NodeKeys::derive(seed);
      if (!keys) {
        sodium_memzero(seed.data(), seed.size());
        return Err{LocalPoolError{Kind::Keys, {}, 0, std::move(keys).error()}};
      }
      node.dest = base58_encode(keys.value().ed25519_public());
    }
    std::string seed_text = hex_of(seed) + "\n";
    sodium_memzero(seed.data(), seed.size());
    // The outcome is checked only after the text has been wiped, so that a failed write wipes it
    // too. Mode 0600 keeps the seed to its owner, whereas the genesis file is readable by all.
    auto written = write_new_file(dir + "/" + node.alias + ".seed", seed_text, 0600);
    sodium_memzero(seed_text.data(), seed_text.size());
    if (!written) return Err{std::move(written).error()};
    // Node k goes on line k with seqNo k. pool_member finds a node by its line, so the order of
    // this loop is what makes the numbers agree.
    genesis += transaction_of(node, k) + "\n";
    nodes.push_back(std::move(node));
  }
  if (auto written = write_new_file(genesis_path, genesis, 0644); !written) {
    return Err{std::move(written).error()};
  }
  return nodes;
}

// Reads the transaction and the seed of every node, not just of `number`, because the validators'
// public keys are derived from the seeds. One missing seed file thus fails the call for each node
// of the pool.
Result<PoolMember, LocalPoolError> pool_member(const std::string& dir, int number) {
  PoolMember member;
  member.genesis = dir + "/" + std::string(POOL_GENESIS);
  std::ifstream file(member.genesis, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  // The insertion above reports its own trouble in `text`, so `file` is false here when it could
  // not be opened. An empty file gets past this test and is left to the checks below.
  if (!file) return Err{LocalPoolError{Kind::ReadingGenesis, member.genesis, 0, {}}};
  const auto transactions = genesis_transactions(text.str());
  if (!transactions) {
    return Err{LocalPoolError{Kind::GenesisLine, member.genesis, 0, transactions.error()}};
  }
  const auto& lines = transactions.value();
  if (number < 1 || static_cast<std::size_t>(number) > lines.size()) {
    return Err{LocalPoolError{Kind::NoSuchNode, member.genesis, number, {}}};
  }
  // `>>` stops at white space, which drops the line break after the digits. A seed file that
  // cannot be opened leaves `hex` empty and is reported as NoSeed as well.
  auto seed_of = [&dir](const std::string& alias) -> Result<Key32, LocalPoolError> {
    const std::string seed_path = dir + "/" + alias + ".seed";
    std::ifstream seed_file(seed_path);
    std::string hex;
    seed_file >> hex;
    const auto seed = seed_from_hex(hex);
    // Wiped before the result is looked at, so that a text which is no seed does not stay behind
    // either.
    sodium_memzero(hex.data(), hex.size());
    if (!seed) return Err{LocalPoolError{Kind::NoSeed, seed_path, 0, {}}};
    return *seed;
  };
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const bool ours = k + 1 == static_cast<std::size_t>(number);
    try {
      const json transaction = json::parse(lines[k]);
      const json& fields = transaction.at("txn").at("data").at("data");
      // For the other nodes the alias is the only field read, so a missing address or port is
      // noticed only in the transaction of node `number`.
      auto seed = seed_of(fields.at("alias").get<std::string>());
      if (!seed) return Err{std::move(seed).error()};
      std::optional<Key32> key = seed.value();
      sodium_memzero(seed.value().data(), seed.value().size());
      {
        auto keys = NodeKeys::derive(key);
        if (!keys) {
          sodium_memzero(key->data(), key->size());
          return Err{LocalPoolError{Kind::Keys, {}, 0, std::move(keys).error()}};
        }
        // Added in the file's order, one key a line, with the node's own key among them.
        member.validator_keys.push_back(keys.value().curve25519_public());
      }
      if (ours) {
        member.address = fields.at("client_ip").get<std::string>();
        member.port = std::to_string(fields.at("client_port").get<std::uint16_t>());
        member.node_address = fields.at("node_ip").get<std::string>();
        member.node_port = std::to_string(fields.at("node_port").get<std::uint16_t>());
        // Only this node's seed is handed to the caller; the other nodes contribute nothing but
        // their public keys.
        member.seed = *key;
      }
      sodium_memzero(key->data(), key->size());
    } catch (const json::exception&) {
      return Err{
          LocalPoolError{Kind::IncompleteNode, member.genesis, static_cast<long>(k + 1), {}}};
    }
  }
  return member;
}

}  // namespace curve_probe::node
