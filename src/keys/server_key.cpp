// Server key derivation: each step's failure is wrapped once with the step's fixed message.
#include "keys/server_key.hpp"

#include <utility>

#include "keys/base58.hpp"
#include "keys/z85.hpp"

namespace curve_probe {
namespace {

// Every failure of key handling has this one kind.
VantorErrorKind invalid_structure() { return VantorErrorKind{VantorErrorKind::InvalidStructure}; }

}  // namespace

Result<curve25519::PublicKey, VantorError> try_derive_curve_server_key(std::string_view dest) {
  auto decoded = base58_decode(dest);
  if (!decoded) {
    return Err{VantorError::wrap(std::move(decoded).error(), invalid_structure(),
                                 "Error while transform to base58")};
  }
  // The length is checked here, on the decoded bytes, and nowhere before.
  auto node_key = ed25519::PublicKey::from_bytes(decoded.value());
  if (!node_key) {
    return Err{VantorError::wrap(std::move(node_key).error(), invalid_structure(),
                                 "Error while transform to curve25519")};
  }
  auto server_key = to_curve25519(node_key.value());
  if (!server_key) {
    return Err{VantorError::wrap(std::move(server_key).error(), invalid_structure(),
                                 "Error while transform to curve25519")};
  }
  return server_key;
}

Result<std::string, VantorError> try_encode_server_key_z85(const curve25519::PublicKey& key) {
  auto text = z85_encode(key.bytes());
  if (!text) {
    return Err{VantorError::wrap(std::move(text).error(), invalid_structure(),
                                 "Can't encode server key as z85")};
  }
  return std::move(text).value();
}

}  // namespace curve_probe
