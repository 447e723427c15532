// A value-or-error result for operations whose failures the caller handles (g++ 12 has no
// std::expected).
#pragma once

#include <utility>
#include <variant>

namespace curve_probe {

// Marks the error alternative when building a Result: `return Err{text};`.
template <typename E>
struct Err {
  E error;
};
template <typename E>
Err(E) -> Err<E>;

// The value of an operation that succeeds without producing anything.
struct Unit {};

template <typename T, typename E>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
  template <typename U>
  Result(Err<U> failure)  // NOLINT: implicit on purpose, as with std::expected
      : state_(std::in_place_index<1>, std::move(failure.error)) {}

  bool has_value() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }

  E& error() & { return std::get<1>(state_); }
  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

template <typename E>
using Status = Result<Unit, E>;

}  // namespace curve_probe
