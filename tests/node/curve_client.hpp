// Test-side peers of the local node: a CurveZMQ DEALER client over the libzmq layer, a raw TCP
// connection and a base58 decoder, so that the node is checked against code that does not share
// its own key handling.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace curve_probe::node::testing {

// The 129-byte request the probe sends.
inline constexpr std::string_view LEDGER_STATUS_REQUEST =
    R"({ "op": "LEDGER_STATUS", "txnSeqNo": 0, "merkleRoot": null, "ledgerId": 0, )"
    R"("ppSeqNo": null, "viewNo": null, "protocolVersion": 2})";

// A CURVE client's long-term key pair, each 40 Z85 characters.
struct ClientKeyPair {
  std::string public_z85;
  std::string secret_z85;
};

// A DEALER socket with a fresh CURVE client key pair (or `client_keys`), connected to
// tcp://127.0.0.1:port and naming `server_key_z85` as the server's key; without a key, a plain
// DEALER with no security. Throws std::runtime_error on set-up failures.
class CurveClient {
 public:
  CurveClient(std::uint16_t port, const std::optional<std::string>& server_key_z85,
              std::string_view identity, const std::optional<ClientKeyPair>& client_keys = {});
  ~CurveClient();
  CurveClient(const CurveClient&) = delete;
  CurveClient& operator=(const CurveClient&) = delete;

  // Sends one message of `frames`; true when libzmq took it.
  bool send(std::initializer_list<std::string_view> frames);
  // One whole message, or nothing when none is readable within `limit`.
  std::optional<std::vector<std::string>> receive(std::chrono::milliseconds limit);

 private:
  struct Sockets;
  std::unique_ptr<Sockets> sockets_;
};

// A plain TCP connection to 127.0.0.1:port, closed when it goes.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }

  struct Received {
    std::string bytes;
    bool ended = false;  // the peer closed its side
  };
  // Everything the peer sends until it closes, or until nothing comes for `quiet`.
  Received read_until_end_or_quiet(std::chrono::milliseconds quiet);

 private:
  int fd_;
  bool connected_ = false;
};

// Decodes Bitcoin-alphabet base58; nothing when a character is outside the alphabet.
std::optional<std::vector<std::uint8_t>> base58_decode(std::string_view text);

// The Z85 CURVE server key that a client derives from a base58 Ed25519 verification key, as the
// probe does; nothing when the text is not such a key.
std::optional<std::string> server_key_from_dest(std::string_view dest);

}  // namespace curve_probe::node::testing
