// The process's arguments, consumed from the front and turned into text only when taken.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace curve_probe {

class ArgumentSequence {
 public:
  // `argv` must outlive the sequence (it is the process's own vector).
  explicit ArgumentSequence(std::span<const char* const> argv) noexcept : argv_(argv) {}

  // How many arguments are not yet taken.
  std::size_t remaining() const noexcept { return argv_.size() - next_; }

  // The next argument as UTF-8 text, or nothing when all are taken. An argument that is not valid
  // UTF-8 is a fatal stop at the moment it is taken; arguments never taken are never examined.
  std::optional<std::string> take();

 private:
  std::span<const char* const> argv_;
  std::size_t next_ = 0;
};

}  // namespace curve_probe
