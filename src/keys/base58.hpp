// Base58 decoding (Bitcoin alphabet) of the node's verification key text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "errors/result.hpp"

namespace curve_probe {

// The one way decoding fails: a byte that is not a base58 digit.
struct Base58Error {
  std::uint8_t character = 0;  // the offending byte's value
  std::size_t position = 0;    // its zero-based byte offset in the input

  // "Invalid character '<character in decimal>' at position <position>", no line break.
  std::string display_text() const;

  friend bool operator==(const Base58Error&, const Base58Error&) = default;
};

// Decodes `text` byte by byte, with no trimming and no length limit. Each leading "1" gives one
// zero byte; the rest of the value follows in its shortest big-endian form. When several bytes are
// invalid, the rightmost one is reported (so a multi-byte UTF-8 character reports its last byte),
// after one pass over the text and before any arithmetic.
Result<std::vector<std::uint8_t>, Base58Error> base58_decode(std::string_view text);

}  // namespace curve_probe
