// Fuzzes the base58 decoder against the reference one it replaced: on every input both give the
// same bytes, or the same invalid byte at the same position.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>
#include <vector>

#include "base58_reference.hpp"
#include "keys/base58.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = curve_probe::base58_decode(text);
  const auto expected = curve_probe::fuzz_reference::base58_decode(text);

  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&expected)) {
    if (!decoded || decoded.value() != *bytes) std::abort();
  } else {
    if (decoded || decoded.error() != std::get<curve_probe::Base58Error>(expected)) std::abort();
  }
  return 0;
}
