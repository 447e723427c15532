// Setting up the CURVE client socket, step by step.
#include "probe/connection/socket_setup.hpp"

#include <zmq.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "keys/server_key.hpp"
#include "probe/address/endpoint.hpp"
#include "probe/connection/base64.hpp"
#include "probe/connection/client_key_pair.hpp"

namespace curve_probe {
namespace {

ProbeFault internal_error(ProbeStep step, const ZmqError& error, SourcePlace where,
                          std::string option = {}) {
  return ProbeFault{Reason::InternalError, std::nullopt,      std::nullopt, step,
                    error.text(),          std::move(option), where};
}

Status<ProbeFault> set_bytes(ZmqSocket& socket, int option, const char* name, const void* value,
                             std::size_t length, SourcePlace where = SourcePlace::current()) {
  if (auto set = socket.set_bytes_option(option, value, length); !set) {
    return Err{internal_error(ProbeStep::SettingSocketOption, set.error(), where, name)};
  }
  return Unit{};
}

// What CURVE adds to each frame on the wire: the MESSAGE command's name (8 bytes), its short nonce
// (8) and the box's authenticator (16) and flags byte (1). ZMQ_MAXMSGSIZE counts the frame as it
// comes, before it is decrypted.
constexpr std::int64_t CURVE_MESSAGE_OVERHEAD = 8 + 8 + 16 + 1;

}  // namespace

Result<ZmqSocket, ZmqError> make_client_socket(const ZmqContext& context) {
  return ZmqSocket::create(context, ZMQ_DEALER);
}

Status<ProbeFault> set_up_client_socket(ZmqSocket& socket, const ProbeTarget& target,
                                        std::int64_t max_answer_bytes, const SetupSteps& steps) {
  auto generated = ClientKeyPair::generate();
  if (!generated) {
    return Err{
        internal_error(ProbeStep::GeneratingKeyPair, generated.error(), SourcePlace::current())};
  }
  ClientKeyPair& keys = generated.value();

  std::optional<curve25519::PublicKey> server_key = target.server_key;
  if (!server_key) {
    auto derived = try_derive_curve_server_key(target.dest);
    if (!derived) {
      return Err{
          ProbeFault{Reason::InvalidKey, ProbeInput::Dest, std::move(derived).error(), {}, {}}};
    }
    server_key = derived.value();
  }
  auto encoded = try_encode_server_key_z85(*server_key);
  if (!encoded) {
    // A front end that stops on the fault shows the key error as a stop on a key does.
    std::string text = encoded.error().display_string();
    return Err{ProbeFault{Reason::InternalError, std::nullopt, std::move(encoded).error(),
                          ProbeStep::EncodingServerKey, std::move(text)}};
  }
  const std::string server_key_text = std::move(encoded).value();
  if (steps.server_key_derived) steps.server_key_derived(server_key_text);

  const std::string identity = base64_encode(keys.public_key);
  if (auto set = set_bytes(socket, ZMQ_IDENTITY, "ZMQ_IDENTITY", identity.data(), identity.size());
      !set) {
    return set;
  }
  if (auto set = set_bytes(socket, ZMQ_CURVE_SECRETKEY, "ZMQ_CURVE_SECRETKEY",
                           keys.secret_key.data(), keys.secret_key.size());
      !set) {
    return set;
  }
  keys.wipe_secret_key();  // libzmq holds its own copy from here on
  if (auto set = set_bytes(socket, ZMQ_CURVE_PUBLICKEY, "ZMQ_CURVE_PUBLICKEY",
                           keys.public_key.data(), keys.public_key.size());
      !set) {
    return set;
  }
  if (auto set = set_bytes(socket, ZMQ_CURVE_SERVERKEY, "ZMQ_CURVE_SERVERKEY",
                           server_key_text.data(), server_key_text.size());
      !set) {
    return set;
  }
  const std::int64_t max_frame_bytes = max_answer_bytes + CURVE_MESSAGE_OVERHEAD;
  if (auto set = set_bytes(socket, ZMQ_MAXMSGSIZE, "ZMQ_MAXMSGSIZE", &max_frame_bytes,
                           sizeof max_frame_bytes);
      !set) {
    return set;
  }
  // Linger 0: a request queued for a node that never connected must not hold up termination. A
  // failure here costs only that, so it does not stop the set-up.
  (void)socket.set_int_option(ZMQ_LINGER, 0);
  // Without it libzmq resolves IPv4 only: an IPv6 literal would never be connected, only retried.
  if (is_ipv6_literal(target.zmq_ip)) {
    if (auto set = socket.set_int_option(ZMQ_IPV6, 1); !set) {
      return Err{internal_error(ProbeStep::SettingSocketOption, set.error(), SourcePlace::current(),
                                "ZMQ_IPV6")};
    }
  }

  if (steps.connecting) steps.connecting(make_endpoint(target.zmq_ip, target.zmq_port));
  return Unit{};
}

Status<ZmqError> connect_client_socket(ZmqSocket& socket, std::string_view zmq_ip,
                                       std::string_view zmq_port) {
  // Such texts fail here exactly as the ports libzmq refuses itself ("abc", "").
  if (!is_port_number(zmq_port)) return Err{ZmqError(ZmqErrorKind::Einval)};
  return socket.connect(make_endpoint(zmq_ip, zmq_port));
}

}  // namespace curve_probe
