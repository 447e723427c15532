// Fuzzes the greeting reader: a closed read is never Incomplete; a verdict, once the bytes give
// one, stays the same for every longer input; the summary and the explanation line hold no
// control characters whatever the peer sent.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "probe/wire/greeting.hpp"
#include "report/greeting_text.hpp"

namespace {

using curve_probe::GreetingKind;
using curve_probe::GreetingRead;

// Leaves out `bytes` on purpose: it grows with the input, so a verdict reached on a prefix would
// otherwise differ from the same verdict on the whole.
bool same(const GreetingRead& a, const GreetingRead& b) {
  return a.kind == b.kind && a.version_major == b.version_major &&
         a.version_minor == b.version_minor && a.mechanism == b.mechanism &&
         a.mechanism_printable == b.mechanism_printable && a.as_server == b.as_server;
}

bool has_control_character(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, a byte from 0x80 up would be negative and count as below 0x20; the
    // cast lets such bytes pass here.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

bool is_printable_ascii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte <= 0x7E;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const GreetingRead open = curve_probe::read_greeting(bytes);
  const GreetingRead closed = curve_probe::read_greeting(bytes, true);
  // Input past GREETING_BYTES must not count as examined.
  const std::size_t examined = std::min(size, curve_probe::GREETING_BYTES);
  if (open.bytes != examined || closed.bytes != examined) std::abort();
  if (closed.kind == GreetingKind::Incomplete) std::abort();
  if (open.kind != GreetingKind::Incomplete && !same(open, closed)) std::abort();

  // Starts at the empty prefix; stopping at `examined` keeps first() within the span.
  for (std::size_t length = 0; length <= examined; ++length) {
    const GreetingRead prefix = curve_probe::read_greeting(bytes.first(length));
    // If `open` is Incomplete, every prefix must be too, since a differing kind already fails
    // same().
    if (prefix.kind != GreetingKind::Incomplete && !same(prefix, open)) std::abort();
  }

  for (const GreetingRead& read : {open, closed}) {
    if (has_control_character(curve_probe::explain_greeting(read))) std::abort();
    // The explanation is checked for every read, but summarize() is called only where
    // has_summary() allows it.
    if (!curve_probe::has_summary(read)) continue;
    const curve_probe::GreetingSummary summary = curve_probe::summarize(read);
    // Stricter than the check above: bytes from 0x80 up fail as well, while an empty string
    // passes.
    if (!is_printable_ascii(summary.version) || !is_printable_ascii(summary.mechanism)) {
      std::abort();
    }
  }
  return 0;
}
