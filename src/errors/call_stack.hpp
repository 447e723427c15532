// A call stack: raw frame addresses taken at capture, symbols looked up only when first printed.
#pragma once

#include <cstddef>
#include <memory>

namespace curve_probe {

class TextSink;

class CallStack {
 public:
  // An empty stack, which prints as nothing.
  CallStack() = default;

  // Records the return addresses of the current thread, leaving out the innermost `skip` frames
  // of the capturing code (capture itself is always left out).
  static CallStack capture(std::size_t skip = 0);

  bool empty() const noexcept { return frames_ == nullptr; }

  // Writes "stack backtrace:" and one numbered entry per frame, no final line break; nothing for
  // an empty stack. False when a write failed.
  [[nodiscard]] bool write_listing(TextSink& sink) const;

 private:
  struct Frames;
  std::shared_ptr<Frames> frames_;
};

}  // namespace curve_probe
