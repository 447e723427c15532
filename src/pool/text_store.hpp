// Many short texts kept to the end of a long run, end to end in large blocks: each in an
// allocation of its own, made among the many that the run's work makes and frees, they would
// leave the heap's free space in pieces too small to use again.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace curve_probe {

class TextStore {
 public:
  TextStore() = default;
  TextStore(const TextStore&) = delete;
  TextStore& operator=(const TextStore&) = delete;
  TextStore(TextStore&&) noexcept = default;
  TextStore& operator=(TextStore&&) noexcept = default;
  ~TextStore() = default;

  // A copy of `text`, valid as long as the store (or the store it was moved to) lives.
  std::string_view keep(std::string_view text);

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;  // never moved nor freed, so views stay valid
  char* free_ = nullptr;                         // the unused end of the block texts go to
  std::size_t left_ = 0;
};

}  // namespace curve_probe
