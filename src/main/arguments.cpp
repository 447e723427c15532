// Taking arguments one by one.
#include "main/arguments.hpp"

#include <string_view>

#include "errors/fatal_stop.hpp"
#include "errors/quoted.hpp"
#include "errors/utf8.hpp"

namespace curve_probe {

// Hands out the process's arguments front to back, one owned copy per call, checking each for
// UTF-8 only then.
std::optional<std::string> ArgumentSequence::take() {
  if (next_ == argv_.size()) return std::nullopt;
  const char* raw = argv_[next_++];
  // A string_view cannot be built from a null pointer, so a null entry becomes empty text.
  const std::string_view text = raw == nullptr ? std::string_view{} : std::string_view{raw};
  if (!is_valid_utf8(text)) {
    fatal_stop("the argument " + quoted(text) + " is not valid Unicode", StopKind::InvalidOption);
  }
  return std::string(text);
}

}  // namespace curve_probe
