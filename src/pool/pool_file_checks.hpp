// The checks that every file naming a pool's nodes makes alike (the targets file, the genesis
// file): its lines, the text they may hold, and the verification keys they give.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "errors/result.hpp"
#include "keys/public_key.hpp"

namespace curve_probe {

// The lines of a file, numbered from 1, each without its line break and without a carriage
// return before it; a UTF-8 byte-order mark at the very start is no part of line 1.
class LineReader {
 public:
  explicit LineReader(std::string_view content);

  struct Line {
    std::size_t number = 0;
    std::string_view text;
  };

  // The next line, or none after the last.
  std::optional<Line> next();

 private:
  std::string_view content_;
  std::size_t start_ = 0;
  std::size_t number_ = 0;
};

// What is wrong with `text` for a pool file, if anything, `what` naming it ("the line"): "the
// line is not UTF-8 text", or "the line holds a control character (byte 27 at column 5)" for C0
// but the tab, DEL and C1, or "... an invisible format character (U+202E at column 5)" for
// Unicode's category Cf (the BiDi controls, zero widths, U+FEFF).
std::optional<std::string> text_problem(std::string_view text, std::string_view what = "the line");

// The server key of `dest`, or what is wrong with it: LABEL "DEST" is not a verification key
// (the failed step and, from the end of its chain, the fault, in the words of the single run).
// A `dest` longer than any key is refused in the same words without being decoded.
Result<curve25519::PublicKey, std::string> verification_key(std::string_view label,
                                                            std::string_view dest);

}  // namespace curve_probe
