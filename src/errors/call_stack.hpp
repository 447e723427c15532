// A call stack: raw frame addresses taken at capture, symbols looked up only when first printed.
#pragma once

#include <cstddef>
#include <memory>

namespace curve_probe {

class TextSink;

// Copies share the captured frames (and their symbols once looked up); a captured stack never
// changes except for that one-time lookup, so copies may be printed from several threads.
class CallStack {
 public:
  // An empty stack, which prints as nothing.
  CallStack() = default;

  // Records the return addresses of the current thread, leaving out the innermost `skip` frames
  // of the capturing code (capture itself is always left out).
  [[gnu::noinline]] static CallStack capture(std::size_t skip = 0);

  // Records the return addresses of the current thread and lists them from the frame that
  // `return_address` returns into, so that the capturing code can leave itself out by passing
  // its own `__builtin_return_address(0)`, however the compiler inlined its helpers. When that
  // frame is not on the stack, nothing is left out.
  [[gnu::noinline]] static CallStack capture_from(const void* return_address);

  bool empty() const noexcept { return frames_ == nullptr; }

  // Writes "stack backtrace:" and one numbered entry per frame, no final line break; nothing for
  // an empty stack. The first printing looks up the symbols (under the stack's own lock) and
  // keeps them for later ones. False when a write failed.
  [[nodiscard]] bool write_listing(TextSink& sink) const;

 private:
  struct Frames;
  static CallStack record_from(const void* return_address, std::size_t skip);

  std::shared_ptr<Frames> frames_;
};

}  // namespace curve_probe
