// Z85 encoding (ZeroMQ RFC 32) through libzmq, as the CURVE server key option wants it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "errors/result.hpp"

namespace curve_probe {

// Why Z85 encoding failed. A plain error (display and debug texts, no cause); neither case occurs
// for a 32-byte key.
class Z85EncodeError {
 public:
  // The input length is not a multiple of 4.
  struct BadLength {
    std::size_t length = 0;
  };
  // The encoder's output is not valid UTF-8; `valid_up_to` is the length of its valid prefix.
  struct Utf8Conversion {
    std::size_t valid_up_to = 0;
  };

  explicit Z85EncodeError(BadLength reason) : reason_(reason) {}
  explicit Z85EncodeError(Utf8Conversion reason) : reason_(reason) {}

  const std::variant<BadLength, Utf8Conversion>& reason() const noexcept { return reason_; }

  // "Invalid data length. Should be multiple of 4." or "UTF8 conversion error: " followed by the
  // text of the conversion failure.
  std::string display_text() const;
  // The case and its field, e.g. "Z85EncodeError::BadLength { length: 31 }".
  std::string debug_text() const;

 private:
  std::variant<BadLength, Utf8Conversion> reason_;
};

// The Z85 text of `bytes`: 5 characters per 4 bytes, owned, without a terminating NUL.
Result<std::string, Z85EncodeError> z85_encode(std::span<const std::uint8_t> bytes);

}  // namespace curve_probe
