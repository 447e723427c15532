// The layout of one frame in a call-stack listing.
#include "errors/frame_listing.hpp"

#include <array>
#include <charconv>
#include <string_view>

#include "errors/text_sink.hpp"

namespace curve_probe {
namespace {

// " (0x" + address + ")"
std::string address_text(std::uintptr_t address) {
  // Two hex digits per byte hold the largest address, 16 characters for 8 bytes, so to_chars
  // cannot run out of room.
  std::array<char, 2 * sizeof address> digits{};
  const auto end = std::to_chars(digits.begin(), digits.end(), address, 16).ptr;
  std::string text = " (0x";
  text.append(digits.begin(), end);
  text += ')';
  return text;
}

std::string frame_number(std::size_t number) {
  std::string text = "\n";
  const std::string digits = std::to_string(number);
  // Pads to four columns: 7 gives three spaces and "7: ", while 12345 is written in full without
  // padding.
  if (digits.size() < 4) text.append(4 - digits.size(), ' ');
  text += digits;
  text += ": ";
  return text;
}

}  // namespace

bool write_frame(TextSink& sink, std::size_t number, std::uintptr_t address,
                 const FrameSymbols& symbols) {
  if (!sink.write(frame_number(number))) return false;
  // No value and an empty list are different results, and each has its own placeholder.
  if (!symbols) return sink.write("<unresolved>") && sink.write(address_text(address));
  if (symbols->empty()) return sink.write("<no info>") && sink.write(address_text(address));
  bool first = true;
  for (const FrameSymbol& symbol : *symbols) {
    // Further symbols of the same frame get no number or address; six spaces line them up under
    // the first name, after four digits and ": ".
    if (!first && !sink.write("\n      ")) return false;
    if (!sink.write(symbol.function ? std::string_view(*symbol.function) : "<unknown>")) {
      return false;
    }
    if (first && !sink.write(address_text(address))) return false;
    // The place is left out unless both file and line are known.
    if (!symbol.file.empty() && symbol.line != 0) {
      const std::string place =
          "\n             at " + symbol.file + ':' + std::to_string(symbol.line);
      if (!sink.write(place)) return false;
    }
    first = false;
  }
  return true;
}

}  // namespace curve_probe
