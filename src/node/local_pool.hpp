// A pool of local nodes kept in one folder: each node's key seed and the pool's genesis file,
// from which each node is started and which curve-probe reads as the pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errors/result.hpp"
#include "node/node_error.hpp"
#include "node/node_keys.hpp"
#include "node/node_ledger.hpp"
#include "posix/posix_error.hpp"

namespace curve_probe::node {

// The genesis file's name in the folder; each node's seed is <alias>.seed beside it.
inline constexpr std::string_view POOL_GENESIS = "pool_genesis";
inline constexpr int MOST_POOL_NODES = 100;

// Why a local pool could not be made, or a node of it could not be read.
struct LocalPoolError {
  enum class Kind {
    NodeCount,        // not 1 to MOST_POOL_NODES nodes
    PortsPastTheEnd,  // the ports from `number`, the base port, run past 65535
    NoFreePort,       // `cause`: socket's, bind's or getsockname's error
    MakingFolder,     // `path`; `cause`: mkdir's error
    PoolExists,       // `path`, the genesis file
    Keys,             // `cause`: the NodeError of a node's keys
    CreatingFile,     // `path`; `cause`: open's error
    WritingFile,      // `path`; `cause`: write's or close's error
    ReadingGenesis,   // `path`
    GenesisLine,      // `path`; `cause`: the line that is no transaction
    NoSuchNode,       // `path`, the genesis file, has no node `number`
    NoSeed,           // `path`, the seed file, holds no 64 hex digits
    IncompleteNode,   // `path`'s node `number` lacks a field of its transaction
  };
  Kind kind = Kind::NodeCount;
  std::string path;
  long number = 0;
  std::variant<std::monostate, PosixError, NodeError, GenesisLineError> cause;

  // What curve-probe-node says after "curve-probe-node: ", as "a pool has 1 to 100 nodes".
  std::string text() const;
};

// One node of a local pool as its genesis transaction names it.
struct PoolNode {
  std::string alias;  // "Node1", "Node2", ...
  std::string address = "127.0.0.1";
  std::uint16_t client_port = 0;  // where it serves, which a probe connects to
  std::uint16_t node_port = 0;    // where it takes the other validators (its node stack)
  std::string dest;               // its Ed25519 verification key, base58
};

// Makes a pool of `count` nodes (1 to MOST_POOL_NODES) in the folder `dir`, made when missing: a
// random seed for each (<alias>.seed, 64 hex digits and a line break, mode 0600) and
// pool_genesis, one node transaction a line:
//   {"reqSignature":{},"txn":{"data":{"data":{"alias":"Node1","client_ip":"127.0.0.1",
//    "client_port":P,"node_ip":"127.0.0.1","node_port":Q,"services":["VALIDATOR"],
//    "blskey":"..."},"dest":"KEY"},"metadata":{"from":"..."},"type":"0"},
//    "txnMetadata":{"seqNo":1,"txnId":"..."},"ver":"1"}
// Node K's ports are base_port + 2(K - 1) (node_port) and the one after it (client_port), or
// with no base port, ports that were free on 127.0.0.1 as the pool was made. "blskey" and "from"
// are random base58 texts of the right shape (this pool has no BLS keys and no stewards) and
// "txnId" the SHA-256 of the dest, in hexadecimal. Nothing is overwritten: a folder that holds a
// pool already is refused. The nodes, or why not.
Result<std::vector<PoolNode>, LocalPoolError> write_local_pool(
    int count, const std::string& dir, std::optional<std::uint16_t> base_port);

// What node `number` (from 1, in the file's order) of the pool in `dir` starts with.
struct PoolMember {
  std::string address;
  std::string port;
  std::string node_address;  // its node stack's, from node_ip and node_port
  std::string node_port;
  Key32 seed{};
  std::string genesis;  // the path of the pool's genesis file
  // The Curve25519 public keys of every node of the pool, from their seeds: the clients its node
  // stack admits, as a validator's node port admits the pool's validators.
  std::vector<Key32> validator_keys;
};

// Reads node `number`'s transaction from dir/pool_genesis, its seed and the other nodes' keys, or
// says what is wrong.
Result<PoolMember, LocalPoolError> pool_member(const std::string& dir, int number);

}  // namespace curve_probe::node
