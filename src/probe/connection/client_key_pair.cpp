// Generating the client key pair; keeping the secret half from lingering in memory.
#include "probe/connection/client_key_pair.hpp"

#include <sodium.h>
#include <zmq.h>

namespace curve_probe {

Result<ClientKeyPair, ZmqError> ClientKeyPair::generate() {
  // 40 Z85 characters and the NUL that zmq_curve_keypair writes.
  char public_text[41] = {};
  char secret_text[41] = {};
  if (zmq_curve_keypair(public_text, secret_text) == -1) return Err{ZmqError::last()};
  ClientKeyPair pair;
  zmq_z85_decode(pair.public_key.data(), public_text);
  zmq_z85_decode(pair.secret_key.data(), secret_text);
  sodium_memzero(secret_text, sizeof secret_text);
  return pair;
}

ClientKeyPair::ClientKeyPair(ClientKeyPair&& other) noexcept
    : public_key(other.public_key), secret_key(other.secret_key) {
  other.wipe_secret_key();
}

ClientKeyPair::~ClientKeyPair() { wipe_secret_key(); }

void ClientKeyPair::wipe_secret_key() noexcept {
  sodium_memzero(secret_key.data(), secret_key.size());
}

}  // namespace curve_probe
