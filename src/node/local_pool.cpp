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

std::string random_base58(std::size_t bytes) {
  std::vector<std::uint8_t> random(bytes);
  randombytes_buf(random.data(), random.size());
  return base58_encode(random);
}

std::string hex_of(std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view DIGITS = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : bytes) {
    text.push_back(DIGITS[byte >> 4U]);
    text.push_back(DIGITS[byte & 0xFU]);
  }
  return text;
}

std::string why(const char* what, const std::string& path, const PosixError& error) {
  return std::string(what) + " " + path + ": " + std::strerror(error.number);
}

// Writes `text` to a new file at `path` with `mode`; refuses a file that exists.
std::optional<std::string> write_new_file(const std::string& path, std::string_view text,
                                          mode_t mode) {
  const auto written = curve_probe::write_new_file(path, text, mode);
  if (written) return {};
  const bool opening = std::string_view(written.error().call) == "open";
  return why(opening ? "cannot create" : "cannot write", path, written.error());
}

// `count` ports that are free on 127.0.0.1 now, each held at once so that none comes twice.
std::variant<std::vector<std::uint16_t>, std::string> free_ports(std::size_t count) {
  std::vector<HeldPort> held;
  std::vector<std::uint16_t> ports;
  for (std::size_t i = 0; i < count; ++i) {
    auto port = hold_loopback_port();
    if (!port) {
      const PosixError& error = port.error();
      if (std::string_view(error.call) == "socket") return error.text();
      return std::string("cannot find a free port on 127.0.0.1: ") + std::strerror(error.number);
    }
    ports.push_back(port.value().port);
    held.push_back(std::move(port).value());
  }
  return ports;
}

std::string transaction_of(const PoolNode& node, int seq_no) {
  Hash txn_id{};
  crypto_hash_sha256(txn_id.data(), reinterpret_cast<const unsigned char*>(node.dest.data()),
                     node.dest.size());
  const ordered_json fields = {{"alias", node.alias},
                               {"client_ip", node.address},
                               {"client_port", node.client_port},
                               {"node_ip", node.address},
                               {"node_port", node.node_port},
                               {"services", {"VALIDATOR"}},
                               {"blskey", random_base58(BLS_KEY_BYTES)}};
  const ordered_json transaction = {{"reqSignature", ordered_json::object()},
                                    {"txn",
                                     {{"data", {{"data", fields}, {"dest", node.dest}}},
                                      {"metadata", {{"from", random_base58(STEWARD_ID_BYTES)}}},
                                      {"type", "0"}}},
                                    {"txnMetadata", {{"seqNo", seq_no}, {"txnId", hex_of(txn_id)}}},
                                    {"ver", "1"}};
  return transaction.dump();
}

}  // namespace

std::variant<std::vector<PoolNode>, std::string> write_local_pool(
    int count, const std::string& dir, std::optional<std::uint16_t> base_port) {
  if (count < 1 || count > MOST_POOL_NODES) {
    return "a pool has 1 to " + std::to_string(MOST_POOL_NODES) + " nodes";
  }
  const std::size_t ports_needed = 2 * static_cast<std::size_t>(count);
  std::vector<std::uint16_t> ports;
  if (base_port) {
    if (*base_port == 0 || *base_port + ports_needed - 1 > 65535) {
      return "the ports from --base-port " + std::to_string(*base_port) + " on run past 65535";
    }
    for (std::size_t i = 0; i < ports_needed; ++i) {
      ports.push_back(static_cast<std::uint16_t>(*base_port + i));
    }
  } else {
    auto found = free_ports(ports_needed);
    if (auto* problem = std::get_if<std::string>(&found)) return *problem;
    ports = std::get<std::vector<std::uint16_t>>(std::move(found));
  }
  if (auto made = make_folder(dir, 0755); !made) return why("cannot make", dir, made.error());
  if (sodium_init() < 0) return "libsodium could not be initialised";

  const std::string genesis_path = dir + "/" + std::string(POOL_GENESIS);
  if (path_exists(genesis_path)) {
    return genesis_path + " exists already; make the pool in another folder";
  }
  std::vector<PoolNode> nodes;
  std::string genesis;
  for (int k = 1; k <= count; ++k) {
    const std::size_t first_port = 2 * static_cast<std::size_t>(k - 1);
    PoolNode node;
    node.alias = "Node" + std::to_string(k);
    node.node_port = ports[first_port];
    node.client_port = ports[first_port + 1];
    Key32 seed{};
    randombytes_buf(seed.data(), seed.size());
    {
      auto keys = NodeKeys::derive(seed);
      if (!keys) {
        sodium_memzero(seed.data(), seed.size());
        return keys.error().text();
      }
      node.dest = base58_encode(keys.value().ed25519_public());
    }
    std::string seed_text = hex_of(seed) + "\n";
    sodium_memzero(seed.data(), seed.size());
    const auto failed = write_new_file(dir + "/" + node.alias + ".seed", seed_text, 0600);
    sodium_memzero(seed_text.data(), seed_text.size());
    if (failed) return *failed;
    genesis += transaction_of(node, k) + "\n";
    nodes.push_back(std::move(node));
  }
  if (const auto failed = write_new_file(genesis_path, genesis, 0644)) return *failed;
  return nodes;
}

std::variant<PoolMember, std::string> pool_member(const std::string& dir, int number) {
  PoolMember member;
  member.genesis = dir + "/" + std::string(POOL_GENESIS);
  std::ifstream file(member.genesis, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  if (!file) return "cannot read " + member.genesis;
  auto transactions = genesis_transactions(text.str());
  if (auto* problem = std::get_if<std::string>(&transactions)) {
    return member.genesis + ":" + *problem;
  }
  const auto& lines = std::get<std::vector<std::string>>(transactions);
  if (number < 1 || static_cast<std::size_t>(number) > lines.size()) {
    return member.genesis + " has no node " + std::to_string(number);
  }
  auto seed_of = [&dir](const std::string& alias) -> std::variant<Key32, std::string> {
    const std::string seed_path = dir + "/" + alias + ".seed";
    std::ifstream seed_file(seed_path);
    std::string hex;
    seed_file >> hex;
    const auto seed = seed_from_hex(hex);
    sodium_memzero(hex.data(), hex.size());
    if (!seed) return "no seed of 64 hex digits in " + seed_path;
    return *seed;
  };
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const bool ours = k + 1 == static_cast<std::size_t>(number);
    try {
      const json transaction = json::parse(lines[k]);
      const json& fields = transaction.at("txn").at("data").at("data");
      auto seed = seed_of(fields.at("alias").get<std::string>());
      if (auto* problem = std::get_if<std::string>(&seed)) return *problem;
      std::optional<Key32> key = std::get<Key32>(seed);
      sodium_memzero(std::get<Key32>(seed).data(), std::get<Key32>(seed).size());
      {
        auto keys = NodeKeys::derive(key);
        if (!keys) {
          sodium_memzero(key->data(), key->size());
          return keys.error().text();
        }
        member.validator_keys.push_back(keys.value().curve25519_public());
      }
      if (ours) {
        member.address = fields.at("client_ip").get<std::string>();
        member.port = std::to_string(fields.at("client_port").get<std::uint16_t>());
        member.node_address = fields.at("node_ip").get<std::string>();
        member.node_port = std::to_string(fields.at("node_port").get<std::uint16_t>());
        member.seed = *key;
      }
      sodium_memzero(key->data(), key->size());
    } catch (const json::exception&) {
      return member.genesis + ": node " + std::to_string(k + 1) +
             " has no txn.data.data with alias, client_ip, client_port, node_ip and node_port";
    }
  }
  return member;
}

}  // namespace curve_probe::node
