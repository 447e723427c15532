// The parts of chain links that do not depend on the value type.
#include "errors/error_context.hpp"

namespace curve_probe {

// Answers for a link's tail, which is either the call stack that ends the chain or a wrapped
// error. Debug text runs from the innermost error outwards, and a failed write stops it at once.
bool WrappedError::debug(TextSink& sink) const {
  if (!error_->debug(sink)) return false;
  if (call_stack_.empty()) return true;
  return sink.write("\n\n") && call_stack_.write_listing(sink);
}

const CallStack* WrappedError::reported_call_stack() const noexcept {
  // Only null falls back to the stack captured at wrapping; an empty stack still counts as the
  // error's own.
  const CallStack* own = error_->call_stack();
  return own != nullptr ? own : &call_stack_;
}

namespace detail {

bool write_tail_debug(const ErrorTail& tail, TextSink& sink) {
  if (const auto* stack = std::get_if<CallStack>(&tail)) return stack->write_listing(sink);
  return std::get<WrappedError>(tail).debug(sink);
}

const ChainedError* tail_cause(const ErrorTail& tail) noexcept {
  const auto* wrapped = std::get_if<WrappedError>(&tail);
  return wrapped != nullptr ? &wrapped->error() : nullptr;
}

const CallStack* tail_call_stack(const ErrorTail& tail) noexcept {
  if (const auto* stack = std::get_if<CallStack>(&tail)) return stack;
  return std::get_if<WrappedError>(&tail)->reported_call_stack();
}

}  // namespace detail

// These match the extern template declarations in the header, which keep including files from
// instantiating the two classes themselves.
template class ErrorContext<VantorErrorKind>;
template class ErrorContext<std::string>;

}  // namespace curve_probe
