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

// Records the current stack and lists it from the frame that `return_address` returns into, plus
// `skip`. The frame is found by its address, not by counting: sanitizers put frames of their own
// around backtrace(), and the compiler may inline or tail-call the capturing helpers.
CallStack CallStack::record_from(const void* return_address, std::size_t skip) {
  CallStack stack;
  stack.frames_ = std::make_shared<Frames>();
  Frames* const frames = stack.frames_.get();
  frames->count = static_cast<std::size_t>(::backtrace(frames->addresses.data(), MAX_FRAMES));
  void* const* const begin = frames->addresses.data();
  void* const* const end = begin + frames->count;
  void* const* const found = std::find(begin, end, return_address);
  frames->first =
      found == end ? 0 : std::min(static_cast<std::size_t>(found - begin) + skip, frames->count);
  return stack;
}

CallStack CallStack::capture(std::size_t skip) {
  return record_from(__builtin_return_address(0), skip);
}

CallStack CallStack::capture_from(const void* return_address) {
  return record_from(return_address, 0);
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
