// Z85 encoding through zmq_z85_encode, with the length check done before libzmq is called.
#include "keys/z85.hpp"

#include <zmq.h>

#include <string_view>
#include <vector>

#include "errors/utf8.hpp"

namespace curve_probe {
namespace {

// Length of the longest prefix of `text` that is valid UTF-8. The first invalid sequence makes
// every longer prefix invalid, so counting down from the full length finds it.
std::size_t valid_utf8_prefix(std::string_view text) {
  std::size_t length = text.size();
  while (length > 0 && !is_valid_utf8(text.substr(0, length))) --length;
  return length;
}

}  // namespace

std::string Z85EncodeError::display_text() const {
  if (std::holds_alternative<BadLength>(reason_)) {
    return "Invalid data length. Should be multiple of 4.";
  }
  return "UTF8 conversion error: not valid UTF-8 from byte " +
         std::to_string(std::get<Utf8Conversion>(reason_).valid_up_to);
}

std::string Z85EncodeError::debug_text() const {
  if (const auto* bad = std::get_if<BadLength>(&reason_)) {
    return "Z85EncodeError::BadLength { length: " + std::to_string(bad->length) + " }";
  }
  return "Z85EncodeError::Utf8Conversion { valid_up_to: " +
         std::to_string(std::get<Utf8Conversion>(reason_).valid_up_to) + " }";
}

Result<std::string, Z85EncodeError> z85_encode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0) return Err{Z85EncodeError(Z85EncodeError::BadLength{bytes.size()})};

  const std::size_t text_length = bytes.size() * 5 / 4;
  std::vector<char> destination(text_length + 1, '\0');  // libzmq also writes a NUL
  if (zmq_z85_encode(destination.data(), bytes.data(), bytes.size()) == nullptr) {
    return Err{Z85EncodeError(Z85EncodeError::BadLength{bytes.size()})};
  }
  std::string text(destination.data(), text_length);
  if (!is_valid_utf8(text)) {
    return Err{Z85EncodeError(Z85EncodeError::Utf8Conversion{valid_utf8_prefix(text)})};
  }
  return text;
}

}  // namespace curve_probe
