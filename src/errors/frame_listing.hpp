// What is known about one frame of a call stack, and how a frame is written in a listing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace curve_probe {

class TextSink;

// One function at a frame's address: the function itself, or one level inlined into it.
struct FrameSymbol {
  std::optional<std::string> function;  // demangled name, when known
  std::string file;                     // source path, empty when unknown
  std::uint32_t line = 0;               // 0 when unknown
};

// The symbols of a frame, innermost inline level first. No value: the lookup failed altogether;
// an empty list: the lookup worked but found nothing for the address.
using FrameSymbols = std::optional<std::vector<FrameSymbol>>;

// Writes one frame of a listing: a line break, `number` right-aligned in four characters, ": ",
// then "<unresolved> (0x...)", "<no info> (0x...)", or the symbols (the address after the first
// one, each further symbol on its own line indented by six, "at file:line" under a symbol whose
// file and line are known). False when a write failed.
[[nodiscard]] bool write_frame(TextSink& sink, std::size_t number, std::uintptr_t address,
                               const FrameSymbols& symbols);

}  // namespace curve_probe
