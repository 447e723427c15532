// The operations that every error in a VantorError chain offers, and the kinds of value that can
// enter a chain.
#pragma once

#include <concepts>
#include <string>

namespace curve_probe {

class CallStack;
class TextSink;

// A value with a display text (such as a base58 decoding error): it enters a chain as a link of
// its own that ends the chain.
template <typename T>
concept DisplayValue = requires(const T& v) {
  { v.display_text() } -> std::convertible_to<std::string>;
};

// A plain error: a display text and a debug text, no cause and no call stack of its own.
template <typename T>
concept PlainError = DisplayValue<T> && requires(const T& e) {
  { e.debug_text() } -> std::convertible_to<std::string>;
};

// One error of a chain. Links are immutable once built and owned through pointers, so they are
// neither copied nor moved.
class ChainedError {
 public:
  virtual ~ChainedError() = default;
  ChainedError(const ChainedError&) = delete;
  ChainedError& operator=(const ChainedError&) = delete;

  // Writes the display text; false when a write failed (writing stops there).
  [[nodiscard]] virtual bool display(TextSink& sink) const = 0;
  // Writes the debug text; false when a write failed (writing stops there).
  [[nodiscard]] virtual bool debug(TextSink& sink) const = 0;
  // The next error of the chain, or null at its end.
  virtual const ChainedError* cause() const noexcept = 0;
  // The error's call stack (possibly an empty one), or null when it has none of its own.
  virtual const CallStack* call_stack() const noexcept = 0;

 protected:
  ChainedError() = default;
};

}  // namespace curve_probe
