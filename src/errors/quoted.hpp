// The quoted form of a text, as diagnostics show values that may hold anything.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace curve_probe {

// `text` in double quotes; inside, a double quote, single quote, backslash, tab, line feed and
// carriage return become \" \' \\ \t \n \r, other control characters \u{hex}, and bytes that are
// not part of valid UTF-8 \xHH, so that nothing in the quoted form can steer a terminal.
std::string quoted(std::string_view text);

// quoted() of at most the first `most` bytes of `text` (cut where a character starts), and, when
// that is not all of it, "... (N bytes)" after the quotes: a diagnostic stays readable whatever
// it was given.
std::string quoted_start(std::string_view text, std::size_t most);

}  // namespace curve_probe
