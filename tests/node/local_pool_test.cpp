// A local pool in a folder: the genesis file's layout and ports, the seeds' mode and keys, each
// refusal; and as processes, a pool written and one of its nodes started from it, answering as
// a validator holding the pool's ledger.
#include "node/local_pool.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "child_process.hpp"
#include "curve_client.hpp"
#include "node/base58_encode.hpp"
#include "node/merkle_tree.hpp"
#include "node/node_keys.hpp"
#include "required.hpp"
#include "run_process.hpp"

namespace curve_probe::node {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Lines = std::vector<std::string>;

// A folder of its own, removed with it.
class Folder {
 public:
  Folder() {
    // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string and not
    // a literal. The finished name is copied to path_ only once the call has succeeded.
    std::string pattern = "/tmp/local_pool_test_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~Folder() {
    // This overload of remove_all reports a failure in its argument. The throwing one could end
    // the whole test program, as a destructor is noexcept by default.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would name the same folder, and whichever of the two was destroyed first would delete
  // it under the other.
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const std::string& path() const { return path_; }
  // A file that cannot be opened gives an empty text and no error, so a missing genesis file shows
  // up in the callers as a wrong count of lines.
  std::string text_of(const std::string& name) const {
    std::ifstream in(path_ + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string path_;
};

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  // The parameter is ordered_json because it keeps the keys in the order of the text. Plain json
  // sorts them by name, which would hide a change of layout.
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

TEST(LocalPool, WritesTheGenesisFileAndTheSeedsOfEachNode) {
  const Folder folder;
  // Each node takes two ports in a row from the base, so three nodes from 9700 take 9700 to 9705.
  const auto written = write_local_pool(3, folder.path(), 9700);
  ASSERT_TRUE(written) << written.error().text();
  const auto& nodes = written.value();
  ASSERT_EQ(nodes.size(), 3U);

  const Lines lines = curve_probe::testing::lines_of(folder.text_of(std::string(POOL_GENESIS)));
  ASSERT_EQ(lines.size(), 3U);
  // k counts from 0, but aliases, sequence numbers and node numbers count from 1. For k = 1 the
  // line must describe Node2, with seqNo 2, node port 9702 and client port 9703.
  for (std::size_t k = 0; k < lines.size(); ++k) {
    SCOPED_TRACE(lines[k]);
    const auto transaction = nlohmann::ordered_json::parse(lines[k]);
    EXPECT_EQ(keys_of(transaction), (Lines{"reqSignature", "txn", "txnMetadata", "ver"}));
    EXPECT_EQ(keys_of(transaction.at("txn")), (Lines{"data", "metadata", "type"}));
    EXPECT_EQ(keys_of(transaction.at("txn").at("data")), (Lines{"data", "dest"}));
    EXPECT_EQ(
        keys_of(transaction.at("txn").at("data").at("data")),
        (Lines{"alias", "client_ip", "client_port", "node_ip", "node_port", "services", "blskey"}));
    EXPECT_EQ(keys_of(transaction.at("txnMetadata")), (Lines{"seqNo", "txnId"}));
    EXPECT_EQ(transaction.at("reqSignature"), nlohmann::ordered_json::object());
    const auto& data = transaction.at("txn").at("data");
    const auto& fields = data.at("data");
    EXPECT_EQ(fields.at("alias"), "Node" + std::to_string(k + 1));
    EXPECT_EQ(fields.at("client_ip"), "127.0.0.1");
    EXPECT_EQ(fields.at("node_ip"), "127.0.0.1");
    EXPECT_EQ(fields.at("node_port"), 9700 + 2 * k);
    EXPECT_EQ(fields.at("client_port"), 9701 + 2 * k);
    EXPECT_EQ(fields.at("services"), nlohmann::ordered_json::array({"VALIDATOR"}));
    EXPECT_TRUE(fields.at("blskey").is_string());
    EXPECT_EQ(data.at("dest"), nodes[k].dest);
    EXPECT_TRUE(transaction.at("txn").at("metadata").at("from").is_string());
    EXPECT_EQ(transaction.at("txn").at("type"), "0");
    EXPECT_EQ(transaction.at("txnMetadata").at("seqNo"), k + 1);
    // Only the length of the id is held here, not its value.
    EXPECT_EQ(transaction.at("txnMetadata").at("txnId").get<std::string>().size(), 64U);
    EXPECT_EQ(transaction.at("ver"), "1");

    // The seed is secret, and is the key the genesis names.
    const std::string seed_path = folder.path() + "/" + nodes[k].alias + ".seed";
    struct stat status {};
    ASSERT_EQ(::stat(seed_path.c_str(), &status), 0);
    // The mask drops the file type bits that st_mode also carries. What is left, 0600, lets the
    // owner read and write and gives group and others nothing.
    EXPECT_EQ(status.st_mode & 0777U, 0600U);
    // Reads the node back from the folder by its number from 1, so what was written is also
    // checked through the code that starts a node.
    const auto member = pool_member(folder.path(), static_cast<int>(k + 1));
    ASSERT_TRUE(member) << member.error().text();
    const auto& started = member.value();
    EXPECT_EQ(started.address, "127.0.0.1");
    // The port handed back is the client port, as text: "9701", "9703" and "9705" for the three
    // nodes.
    EXPECT_EQ(started.port, std::to_string(9701 + 2 * k));
    // Deriving the key pair again from the stored seed must lead to the same dest that was
    // compared with the genesis above, so seed file, returned node and genesis line all agree.
    EXPECT_EQ(base58_encode(
                  curve_probe::testing::required(NodeKeys::derive(started.seed)).ed25519_public()),
              nodes[k].dest);
  }
  // Two pools' nodes never share a key.
  EXPECT_NE(nodes[0].dest, nodes[1].dest);
}

TEST(LocalPool, RefusesWhatItCannotMake) {
  const Folder folder;
  // This pool of one node is needed by two later checks: the refusal to write over an existing
  // pool, and the request for a node 2 that it does not have.
  ASSERT_TRUE(write_local_pool(1, folder.path(), std::nullopt));
  const std::string genesis = folder.path() + "/pool_genesis";
  struct Case {
    const char* name;
    int count;
    std::string dir;
    std::optional<std::uint16_t> base_port;
    LocalPoolError::Kind kind;
    std::string problem;
  };
  // Two nodes from 65533 need the ports 65533 to 65536, one more than there are. In the last case
  // the parent folder "none" is missing, and the expected error shows that it is not created on
  // the way.
  const Case cases[] = {
      {"no node", 0, folder.path() + "/a", std::nullopt, LocalPoolError::Kind::NodeCount,
       "a pool has 1 to 100 nodes"},
      {"too many nodes", 101, folder.path() + "/a", std::nullopt, LocalPoolError::Kind::NodeCount,
       "a pool has 1 to 100 nodes"},
      {"ports past 65535", 2, folder.path() + "/a", 65533, LocalPoolError::Kind::PortsPastTheEnd,
       "the ports from --base-port 65533 on run past 65535"},
      {"a pool there already", 1, folder.path(), std::nullopt, LocalPoolError::Kind::PoolExists,
       genesis + " exists already; make the pool in another folder"},
      {"a folder that cannot be made", 1, folder.path() + "/none/a", std::nullopt,
       LocalPoolError::Kind::MakingFolder,
       "cannot make " + folder.path() + "/none/a: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto written = write_local_pool(c.count, c.dir, c.base_port);
    // Stops at an unexpected success, since the lines below read the error.
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, c.kind);
    EXPECT_EQ(written.error().text(), c.problem);
  }
  // The three cases that name this folder must be refused before anything is created. The last
  // check then relies on its absence to get an unreadable genesis file.
  EXPECT_FALSE(std::filesystem::exists(folder.path() + "/a"));
  EXPECT_EQ(pool_member(folder.path(), 2).error().text(), genesis + " has no node 2");
  EXPECT_EQ(pool_member(folder.path() + "/a", 1).error().text(),
            "cannot read " + folder.path() + "/a/pool_genesis");
}

// Reads the lines up to the ledger's root, as a script does.
struct Started {
  std::string dest;
  // Stays 0 if the child reports no port, which cannot equal a client port from the genesis.
  std::uint16_t port = 0;
  std::string ledger_size;
  std::string ledger_root;
};
Started read_started(curve_probe::testing::ChildProcess& child) {
  Started started;
  started.dest = child.line_starting("dest=", 30s).value_or("");
  // The fallback "0" keeps stoi from throwing on an empty text when the line is missing, so the
  // caller's comparison fails with a readable message.
  started.port =
      static_cast<std::uint16_t>(std::stoi(child.line_starting("port=", 30s).value_or("0")));
  started.ledger_size = child.line_starting("ledger_size=", 30s).value_or("");
  started.ledger_root = child.line_starting("ledger_root=", 30s).value_or("");
  return started;
}

TEST(LocalPool, EachNodeStartsFromTheFolderAndAnswersWithThePoolsLedger) {
  const Folder folder;
  // The subfolder does not exist yet, so the program has to make it; it goes away with the outer
  // folder.
  const std::string dir = folder.path() + "/pool";
  const auto wrote =
      curve_probe::testing::run_process(CURVE_PROBE_NODE_BINARY, {"--write-genesis", "2", dir});
  ASSERT_EQ(wrote.exit_status, 0) << wrote.err;
  const Lines told = curve_probe::testing::lines_of(wrote.out);
  // One line for the genesis path and one for each of the two nodes, which puts node 2 at told[2].
  ASSERT_EQ(told.size(), 3U) << wrote.out;
  EXPECT_EQ(told[0], "genesis=" + dir + "/pool_genesis");

  const Lines transactions = curve_probe::testing::lines_of(folder.text_of("pool/pool_genesis"));
  // Each line of the file is one leaf, in file order, so the expected roots are worked out from
  // the file and not from what the node prints.
  const MerkleTree tree(transactions);
  struct Case {
    Lines extra;
    int size;
  };
  // The first case serves the whole ledger, the second only its first transaction. Node 2 must
  // start in both, although its own transaction lies beyond a ledger of size 1.
  const Case cases[] = {{{}, 2}, {{"--ledger-size", "1"}, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Lines args = {"--pool", dir, "--node", "2"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    // Both passes use the port that the genesis gives node 2, so the child belongs to a single
    // pass of the loop.
    curve_probe::testing::ChildProcess child(CURVE_PROBE_NODE_BINARY, args);
    const Started started = read_started(child);
    // Index 1 is the transaction of node 2.
    const json fields = json::parse(transactions[1]).at("txn").at("data");
    EXPECT_EQ(started.dest, fields.at("dest"));
    EXPECT_EQ(started.port, fields.at("data").at("client_port"));
    EXPECT_EQ(told[2], "Node2 127.0.0.1:" + std::to_string(started.port) + " dest=" + started.dest +
                           ": curve-probe-node --pool " + dir + " --node 2");
    // The root over the first c.size leaves: with size 1 it is the hash of the first line's leaf
    // alone.
    const std::string root = base58_encode(tree.root(static_cast<std::size_t>(c.size)));
    EXPECT_EQ(started.ledger_size, std::to_string(c.size));
    EXPECT_EQ(started.ledger_root, root);

    // The client takes the server key from the dest the child printed, so an answer also shows
    // that the node holds the secret key belonging to it.
    const auto server_key = testing::server_key_from_dest(started.dest);
    ASSERT_TRUE(server_key);
    testing::CurveClient client(started.port, *server_key, "PoolTestClient");
    ASSERT_TRUE(client.send({testing::LEDGER_STATUS_REQUEST}));
    const auto reply = client.receive(30s);
    ASSERT_TRUE(reply);
    // The reply is compared as text, so the order of keys and the lack of spaces count too. The
    // list of hashes is empty at both sizes; only seqNoEnd and the new root change.
    EXPECT_EQ(*reply,
              Lines{R"({"op":"CONSISTENCY_PROOF","ledgerId":0,"seqNoStart":0,"seqNoEnd":)" +
                    std::to_string(c.size) +
                    R"(,"viewNo":null,"ppSeqNo":null,"oldMerkleRoot":null,"newMerkleRoot":")" +
                    root + R"(","hashes":[]})"});
  }
}

}  // namespace
}  // namespace curve_probe::node
