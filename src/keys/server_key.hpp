// The CURVE server key of the node, derived from its base58 verification key, and its Z85 text.
#pragma once

#include <string>
#include <string_view>

#include "errors/result.hpp"
#include "errors/vantor_error.hpp"
#include "keys/public_key.hpp"

namespace curve_probe {

// Base58 text to 32 bytes, to an Ed25519 key, to its Curve25519 key. Every failure has kind
// InvalidStructure with the message "Error while transform to base58" (cause: the Base58Error) or
// "Error while transform to curve25519" (cause: the failed step's own error).
Result<curve25519::PublicKey, VantorError> try_derive_curve_server_key(std::string_view dest);

// The 40-character Z85 text of `key`, without a terminator. A failure has kind InvalidStructure,
// the message "Can't encode server key as z85" and the Z85EncodeError as its cause.
Result<std::string, VantorError> try_encode_server_key_z85(const curve25519::PublicKey& key);

}  // namespace curve_probe
