// A failed system call as a value: which call, and the errno it left.
#pragma once

#include <string>

namespace curve_probe {

struct PosixError {
  const char* call = "";  // "epoll_create1", "eventfd", ...: a literal
  int number = 0;         // errno

  // The error of `call`, with errno as it is now.
  static PosixError last(const char* call) noexcept;
  // "epoll_create1: Too many open files".
  std::string text() const;
};

}  // namespace curve_probe
