// Greetings as a peer sends them, for the tests of reading and of explaining a greeting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "probe/wire/greeting.hpp"

namespace curve_probe::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A ZMTP 3.x greeting as libzmq sends it: signature, version, mechanism padded to 20 bytes,
// as-server, filler to 64 bytes.
inline Bytes zmtp3(std::string_view mechanism, std::uint8_t as_server, std::uint8_t major = 3,
                   std::uint8_t minor = 1) {
  Bytes greeting = {0xFF, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x7F, major, minor};
  Bytes name = bytes_of(mechanism);
  name.resize(20, 0);
  greeting.insert(greeting.end(), name.begin(), name.end());
  greeting.push_back(as_server);
  greeting.resize(GREETING_BYTES, 0);
  return greeting;
}

// The first `count` bytes of `bytes`.
inline Bytes first(const Bytes& bytes, std::size_t count) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

}  // namespace curve_probe::testing
