// VantorError, the error of key handling: a kind above a chain of messages and causes, with a
// display form (one line per error) and a debug form (nested, deepest first, kind last).
#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "errors/call_stack.hpp"
#include "errors/chained_error.hpp"
#include "errors/error_capture.hpp"
#include "errors/error_context.hpp"
#include "errors/fatal_stop.hpp"
#include "errors/text_sink.hpp"
#include "errors/vantor_error_kind.hpp"

namespace curve_probe {

// One shared handle on the kind node of an immutable chain, so copies are cheap and may be handed
// between threads (the handle counts are atomic). A moved-from VantorError may only be assigned
// to or destroyed.
//
// Each constructor captures at most one call stack (when the environment asks for it), at the
// deepest point where an error entered the chain; the stack lists from the caller of the
// constructor. None of them fails.
class VantorError {
 public:
  // The kind above `message`, which ends the chain.
  [[gnu::noinline]] static VantorError with_message(VantorErrorKind kind, std::string message);

  // The kind, `message`, and below them `source` as a link of its own that ends the chain and
  // holds the call stack.
  template <DisplayValue T>
  requires(!PlainError<T>) [[gnu::noinline]] static VantorError
      wrap(T source, VantorErrorKind kind, std::string message) {
    std::unique_ptr<const ChainedError> link = std::make_unique<const ErrorContext<T>>(
        std::move(source), ErrorTail(capture_error_stack(__builtin_return_address(0))));
    return from_link(std::move(link), __builtin_return_address(0), kind, std::move(message));
  }

  // The kind, `message`, and below them the plain error itself; the call stack is captured in
  // the wrapping, since the plain error has none.
  template <PlainError T>
  [[gnu::noinline]] static VantorError wrap(T source, VantorErrorKind kind, std::string message) {
    std::unique_ptr<const ChainedError> link =
        std::make_unique<const PlainErrorLink<T>>(std::move(source));
    return from_link(std::move(link), __builtin_return_address(0), kind, std::move(message));
  }

  // The kind, `message`, and below them `source` whole; nothing new is captured, since `source`
  // has its own call stack.
  [[gnu::noinline]] static VantorError wrap(VantorError source, VantorErrorKind kind,
                                            std::string message);

  VantorError(const VantorError& other) noexcept;
  VantorError(VantorError&& other) noexcept : inner_(std::exchange(other.inner_, nullptr)) {}
  VantorError& operator=(VantorError other) noexcept {
    std::swap(inner_, other.inner_);
    return *this;
  }
  ~VantorError();

  // The chain listing: "Error: " and the kind, then "  Caused by: " and each further error of the
  // chain, each followed by a line break. Stops at the first failed write and returns false.
  [[nodiscard]] bool display(TextSink& sink) const;

  // "VantorError { inner: ", the debug text of the chain (deepest error first, each further
  // value after two line breaks, the kind last; call stacks where they were captured), " }".
  // No final line break. Stops at the first failed write and returns false.
  [[nodiscard]] bool debug(TextSink& sink) const;

  std::string display_string() const;
  std::string debug_string() const;

  // The first error below the kind (the message node).
  const ChainedError* cause() const noexcept;
  // The call stack of the chain (empty while capture is off); never null.
  const CallStack* call_stack() const noexcept;

 private:
  struct KindNode;

  explicit VantorError(const KindNode* inner) noexcept : inner_(inner) {}

  // Steps shared by the wraps: `link` below a WrappedError (capturing a stack into it, listed
  // from `return_address`, only if the link has none), the message node and the kind node.
  static VantorError from_link(std::unique_ptr<const ChainedError> link, const void* return_address,
                               VantorErrorKind kind, std::string message);

  const ChainedError& kind_node() const noexcept;

  const KindNode* inner_;
};

static_assert(sizeof(VantorError) == sizeof(void*), "a VantorError is one handle");
static_assert(std::is_nothrow_move_constructible_v<VantorError>);
static_assert(std::is_nothrow_copy_constructible_v<VantorError>);

// Ends the run with a fatal stop whose message is a fixed note that an operation expected to
// succeed returned an error, ": ", and the debug form of `error`. The stop means invalid_key: key
// handling is what reports its failures as VantorError.
[[noreturn, gnu::noinline]] void fatal_stop_on(const VantorError& error,
                                               SourcePlace where = SourcePlace::current());

}  // namespace curve_probe
