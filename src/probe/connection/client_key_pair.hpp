// The client's CURVE key pair, made anew for every run.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

#include "errors/result.hpp"
#include "zmq/zmq_error.hpp"

namespace curve_probe {

// A Curve25519 key pair as raw bytes. The secret key is wiped (sodium_memzero) when its owner
// goes, when it is moved from, and earlier on request; never copied.
struct ClientKeyPair {
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 32> secret_key{};

  // A fresh pair from zmq_curve_keypair, decoded from its Z85 texts; the error when libzmq cannot
  // make one (no CURVE support).
  static Result<ClientKeyPair, ZmqError> generate();

  ClientKeyPair() = default;
  ClientKeyPair(ClientKeyPair&& other) noexcept;
  ClientKeyPair& operator=(ClientKeyPair&&) = delete;
  ClientKeyPair(const ClientKeyPair&) = delete;
  ClientKeyPair& operator=(const ClientKeyPair&) = delete;
  ~ClientKeyPair();

  // Overwrites `secret_key` with zero bytes, once nothing needs it any more.
  void wipe_secret_key() noexcept;
};

static_assert(!std::is_copy_constructible_v<ClientKeyPair> &&
              std::is_nothrow_move_constructible_v<ClientKeyPair>);

}  // namespace curve_probe
