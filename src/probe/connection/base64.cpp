// Base64 encoding, by libsodium.
#include "probe/connection/base64.hpp"

#include <sodium.h>

namespace curve_probe {

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // The encoded length counts the terminator that sodium_bin2base64 writes.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();
  return text;
}

}  // namespace curve_probe
