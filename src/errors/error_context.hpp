// The links of a VantorError chain: ErrorContext (a value above a call stack or a further error),
// WrappedError (a further error, owned) and PlainErrorLink (a plain error taken in whole).
#pragma once

#include <concepts>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "errors/call_stack.hpp"
#include "errors/chained_error.hpp"
#include "errors/text_sink.hpp"
#include "errors/vantor_error_kind.hpp"

namespace curve_probe {

// A further error below a link, with the call stack captured when it was wrapped (empty unless
// the wrapped error reports no call stack of its own).
class WrappedError {
 public:
  WrappedError(std::unique_ptr<const ChainedError> error, CallStack call_stack) noexcept
      : call_stack_(std::move(call_stack)), error_(std::move(error)) {}

  const ChainedError& error() const noexcept { return *error_; }

  // The wrapped error's debug text, then, when a stack was captured here, two line breaks and
  // its listing.
  [[nodiscard]] bool debug(TextSink& sink) const;

  // The wrapped error's call stack if it has one, else the one captured here.
  const CallStack* reported_call_stack() const noexcept;

 private:
  CallStack call_stack_;
  std::unique_ptr<const ChainedError> error_;
};

// What stands below a link: the call stack that ends the chain, or a further error.
using ErrorTail = std::variant<CallStack, WrappedError>;

namespace detail {

[[nodiscard]] bool write_tail_debug(const ErrorTail& tail, TextSink& sink);
const ChainedError* tail_cause(const ErrorTail& tail) noexcept;
const CallStack* tail_call_stack(const ErrorTail& tail) noexcept;

}  // namespace detail

// One link of a chain for a kind, a message text or a plain value with a display text. Its
// display text is that of its value; its debug text is the debug of its tail, two line breaks and
// the display text.
template <typename V>
requires DisplayValue<V> || std::same_as<V, std::string>
class ErrorContext final : public ChainedError {
 public:
  ErrorContext(V value, ErrorTail tail) : value_(std::move(value)), tail_(std::move(tail)) {}

  const V& value() const noexcept { return value_; }
  const ErrorTail& tail() const noexcept { return tail_; }

  [[nodiscard]] bool display(TextSink& sink) const override {
    if constexpr (std::same_as<V, std::string>) {
      return sink.write(value_);
    } else {
      return sink.write(value_.display_text());
    }
  }
  [[nodiscard]] bool debug(TextSink& sink) const override {
    return detail::write_tail_debug(tail_, sink) && sink.write("\n\n") && display(sink);
  }
  // The wrapped error when the tail is one; none when the link ends the chain.
  const ChainedError* cause() const noexcept override { return detail::tail_cause(tail_); }
  // Always a stack (perhaps an empty one): the tail's, or the one reported through the tail.
  const CallStack* call_stack() const noexcept override { return detail::tail_call_stack(tail_); }

 private:
  V value_;
  ErrorTail tail_;
};

extern template class ErrorContext<VantorErrorKind>;
extern template class ErrorContext<std::string>;

// A plain error as a link: its own display and debug texts, no cause, no call stack.
template <PlainError E>
class PlainErrorLink final : public ChainedError {
 public:
  explicit PlainErrorLink(E error) : error_(std::move(error)) {}

  [[nodiscard]] bool display(TextSink& sink) const override {
    return sink.write(error_.display_text());
  }
  [[nodiscard]] bool debug(TextSink& sink) const override {
    return sink.write(error_.debug_text());
  }
  const ChainedError* cause() const noexcept override { return nullptr; }
  const CallStack* call_stack() const noexcept override { return nullptr; }

 private:
  E error_;
};

}  // namespace curve_probe
