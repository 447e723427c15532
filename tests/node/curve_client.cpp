// The test client over libzmq and the test's own base58 decoding and server key derivation.
#include "curve_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zmq.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>
#include <stdexcept>
#include <utility>

#include "required.hpp"
#include "zmq/zmq_context.hpp"
#include "zmq/zmq_error.hpp"
#include "zmq/zmq_message.hpp"
#include "zmq/zmq_socket.hpp"

namespace curve_probe::node::testing {
namespace {

// Gives the tests their own client side, throwing std::runtime_error with the name of the failed
// step while a CurveClient is being set up. The constructor sets the socket options first and
// connects last; afterwards send and receive report failure through their return values.
// RawConnection goes round libzmq and reads bytes straight from a TCP socket. server_key_from_dest
// chains base58_decode, libsodium's key conversion and Z85 encoding, and its result can be passed
// to the CurveClient constructor as the server key.
void check(const Status<ZmqError>& done, const char* what) {
  if (!done) throw std::runtime_error(std::string(what) + ": " + done.error().text());
}

}  // namespace

// Defined here and only declared in the header, so that users of the client need not include the
// socket layer.
struct CurveClient::Sockets {
  ZmqSocket dealer;
};

CurveClient::CurveClient(std::uint16_t port, const std::optional<std::string>& server_key_z85,
                         std::string_view identity,
                         const std::optional<ClientKeyPair>& client_keys) {
  auto created =
      ZmqSocket::create(curve_probe::testing::required(ZmqContext::create()), ZMQ_DEALER);
  if (!created) throw std::runtime_error("zmq_socket failed: " + created.error().text());
  sockets_ = std::make_unique<Sockets>(Sockets{std::move(created).value()});
  ZmqSocket& dealer = sockets_->dealer;
  // With no linger, closing the socket drops unsent messages. Otherwise a message queued for a
  // peer that never finishes the handshake could hold up the shutdown of the context.
  check(dealer.set_int_option(ZMQ_LINGER, 0), "ZMQ_LINGER");
  // libzmq rejects an empty identity, so the option is left unset and the peer's ROUTER assigns
  // one itself.
  if (!identity.empty()) {
    check(dealer.set_bytes_option(ZMQ_IDENTITY, identity.data(), identity.size()), "ZMQ_IDENTITY");
  }
  if (server_key_z85) {
    // A 32-byte key takes 40 Z85 characters, and zmq_curve_keypair adds a terminating zero, hence
    // 41.
    std::array<char, 41> public_key{};
    std::array<char, 41> secret_key{};
    if (client_keys) {
      client_keys->public_z85.copy(public_key.data(), 40);
      client_keys->secret_z85.copy(secret_key.data(), 40);
    } else if (zmq_curve_keypair(public_key.data(), secret_key.data()) != 0) {
      throw std::runtime_error("zmq_curve_keypair: " + ZmqError::last().text());
    }
    // The result is kept and checked only after the wipe, because check may throw and would then
    // leave the secret in the buffer.
    const auto secret_set = dealer.set_bytes_option(ZMQ_CURVE_SECRETKEY, secret_key.data(), 40);
    sodium_memzero(secret_key.data(), secret_key.size());
    check(secret_set, "ZMQ_CURVE_SECRETKEY");
    check(dealer.set_bytes_option(ZMQ_CURVE_PUBLICKEY, public_key.data(), 40),
          "ZMQ_CURVE_PUBLICKEY");
    check(dealer.set_bytes_option(ZMQ_CURVE_SERVERKEY, server_key_z85->data(),
                                  server_key_z85->size()),
          "ZMQ_CURVE_SERVERKEY");
  }
  // This comes last because libzmq applies the security options only to connections made after
  // they are set. It returns before any handshake, so success does not show that the peer accepted
  // the client.
  check(dealer.connect("tcp://127.0.0.1:" + std::to_string(port)), "zmq_connect");
}

// Has to stand where Sockets is complete, since unique_ptr deletes it here.
CurveClient::~CurveClient() = default;

// True means only that the message was queued. A client whose handshake is refused still gets
// true, which the refusal tests rely on.
bool CurveClient::send(std::initializer_list<std::string_view> frames) {
  return sockets_->dealer.send_multipart(std::span(frames.begin(), frames.size())).has_value();
}

std::optional<std::vector<std::string>> CurveClient::receive(std::chrono::milliseconds limit) {
  const auto ready = sockets_->dealer.poll_input(static_cast<long>(limit.count()));
  // A poll error and an expired limit look the same to the caller: no message.
  if (!ready || (ready.value() & ZMQ_POLLIN) == 0) return std::nullopt;
  auto message = sockets_->dealer.receive_multipart();
  if (!message) return std::nullopt;
  std::vector<std::string> frames;
  for (const ZmqMessage& frame : message.value()) frames.push_back(frame.text());
  return frames;
}

RawConnection::RawConnection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // A failed socket call skips connect and leaves connected_ false, so the constructor never
  // throws and callers have to ask connected().
  connected_ =
      fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

// The quiet period starts afresh after each chunk, so a peer that keeps sending can hold this call
// for longer than `quiet`.
RawConnection::Received RawConnection::read_until_end_or_quiet(std::chrono::milliseconds quiet) {
  Received received;
  for (;;) {
    pollfd item{fd_, POLLIN, 0};
    const int ready = ::poll(&item, 1, static_cast<int>(quiet.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return received;
    std::array<char, 4096> chunk{};
    const ssize_t n = ::read(fd_, chunk.data(), chunk.size());
    // Zero is an orderly close and a negative result a read error such as a reset; both count as
    // the peer having ended.
    if (n <= 0) {
      received.ended = true;
      return received;
    }
    received.bytes.append(chunk.data(), static_cast<std::size_t>(n));
  }
}

// Each leading '1' becomes one zero byte, and the rest is converted as a base-58 number. For
// example "5R" has digits 4 and 24, so 4 * 58 + 24 = 256, giving the bytes 1, 0; "15R" gives 0, 1,
// 0.
std::optional<std::vector<std::uint8_t>> base58_decode(std::string_view text) {
  static constexpr std::string_view ALPHABET =
      "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  std::vector<std::uint8_t> big_endian;
  std::size_t leading_ones = 0;
  while (leading_ones < text.size() && text[leading_ones] == '1') ++leading_ones;
  std::vector<std::uint8_t> little;  // base-256 digits, least significant first
  for (const char c : text.substr(leading_ones)) {
    const auto digit = ALPHABET.find(c);
    if (digit == std::string_view::npos) return std::nullopt;
    auto carry = static_cast<unsigned>(digit);
    // Multiplies the number so far by 58 and adds the new digit. The carry never exceeds 57
    // between bytes, since (255 * 58 + 57) / 256 rounds down to 57, so at most one byte is
    // appended afterwards.
    for (std::uint8_t& byte : little) {
      carry += byte * 58U;
      byte = static_cast<std::uint8_t>(carry & 0xffU);
      carry >>= 8U;
    }
    for (; carry != 0; carry >>= 8U) little.push_back(static_cast<std::uint8_t>(carry & 0xffU));
  }
  big_endian.assign(leading_ones, 0);
  big_endian.insert(big_endian.end(), little.rbegin(), little.rend());
  return big_endian;
}

std::optional<std::string> server_key_from_dest(std::string_view dest) {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure.
  if (sodium_init() < 0) return std::nullopt;
  const auto ed25519 = base58_decode(dest);
  if (!ed25519 || ed25519->size() != crypto_sign_PUBLICKEYBYTES) return std::nullopt;
  std::array<std::uint8_t, 32> curve25519{};
  // Decoding to 32 bytes is not enough: libsodium also refuses bytes that are not an acceptable
  // Ed25519 point.
  if (crypto_sign_ed25519_pk_to_curve25519(curve25519.data(), ed25519->data()) != 0) {
    return std::nullopt;
  }
  std::array<char, 41> text{};
  zmq_z85_encode(text.data(), curve25519.data(), curve25519.size());
  return std::string(text.data(), 40);
}

}  // namespace curve_probe::node::testing
