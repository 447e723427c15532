// Call-stack capture with glibc's backtrace(); symbols are looked up at the first printing.
#include "errors/call_stack.hpp"

#include <execinfo.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "errors/frame_listing.hpp"
#include "errors/symbolizer.hpp"
#include "errors/text_sink.hpp"

namespace curve_probe {
namespace {

// Deeper stacks are cut off; the innermost frames are the ones that tell where an error arose.
constexpr int MAX_FRAMES = 128;

}  // namespace

struct CallStack::Frames {
  std::array<void*, MAX_FRAMES> addresses{};
  std::size_t count = 0;
  std::size_t first = 0;  // the first frame outside the capturing code

  std::mutex mutex;
  bool resolved = false;              // guarded by mutex
  std::vector<FrameSymbols> symbols;  // one per listed frame once resolved; guarded by mutex

  // Symbols of the listed frames; after the first call they no longer change.
  const std::vector<FrameSymbols>& resolved_symbols() {
    const std::lock_guard lock(mutex);
    if (!resolved) {
      symbols.reserve(count - first);
      for (std::size_t i = first; i < count; ++i) {
        symbols.push_back(look_up_frame(reinterpret_cast<std::uintptr_t>(addresses[i])));
      }
      resolved = true;
    }
    return symbols;
  }
};

// backtrace() is called right in both capture functions, so that frame 0 is always their own.

CallStack CallStack::capture(std::size_t skip) {
  CallStack stack;
  stack.frames_ = std::make_shared<Frames>();
  Frames& frames = *stack.frames_;
  frames.count = static_cast<std::size_t>(::backtrace(frames.addresses.data(), MAX_FRAMES));
  frames.first = std::min(skip + 1, frames.count);
  return stack;
}

CallStack CallStack::capture_from(const void* return_address) {
  CallStack stack;
  stack.frames_ = std::make_shared<Frames>();
  Frames& frames = *stack.frames_;
  frames.count = static_cast<std::size_t>(::backtrace(frames.addresses.data(), MAX_FRAMES));
  frames.first = std::min<std::size_t>(1, frames.count);
  for (std::size_t i = 0; i < frames.count; ++i) {
    if (frames.addresses[i] == return_address) {
      frames.first = i;
      break;
    }
  }
  return stack;
}

bool CallStack::write_listing(TextSink& sink) const {
  if (empty()) return true;
  const std::vector<FrameSymbols>& symbols = frames_->resolved_symbols();
  if (!sink.write("stack backtrace:")) return false;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    const auto address = reinterpret_cast<std::uintptr_t>(frames_->addresses[frames_->first + i]);
    if (!write_frame(sink, i, address, symbols[i])) return false;
  }
  return true;
}

}  // namespace curve_probe
