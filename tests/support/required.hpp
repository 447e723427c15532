// What a test cannot go on without (a ZeroMQ context, a started local node): the value of its
// Result, or std::runtime_error with the error's text, which fails the test that asked for it.
#pragma once

#include <stdexcept>
#include <utility>

#include "errors/result.hpp"

namespace curve_probe::testing {

template <typename T, typename E>
T required(Result<T, E> made) {
  if (!made) throw std::runtime_error(made.error().text());
  return std::move(made).value();
}

}  // namespace curve_probe::testing
