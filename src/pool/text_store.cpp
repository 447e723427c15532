// Keeping texts end to end.
#include "pool/text_store.hpp"

#include <algorithm>

namespace curve_probe {
namespace {

// Few blocks for many texts; above glibc's first threshold for mapping an allocation apart from
// the heap.
constexpr std::size_t BLOCK_BYTES = std::size_t{256} << 10U;
// A text this long gets a block of its own rather than leave as much unused at the end of the
// last one.
constexpr std::size_t OWN_BLOCK_BYTES = BLOCK_BYTES / 8;

}  // namespace

std::string_view TextStore::keep(std::string_view text) {
  if (text.empty()) return {};
  // Not zeroed: the pages of a block that are never written are never made resident.
  if (text.size() >= OWN_BLOCK_BYTES) {
    char* own = blocks_.emplace_back(std::make_unique_for_overwrite<char[]>(text.size())).get();
    std::copy(text.begin(), text.end(), own);
    return {own, text.size()};  // the last block with room stays the one texts go to
  }
  if (text.size() > left_) {
    free_ = blocks_.emplace_back(std::make_unique_for_overwrite<char[]>(BLOCK_BYTES)).get();
    left_ = BLOCK_BYTES;
  }
  char* kept = free_;
  std::copy(text.begin(), text.end(), kept);
  free_ += text.size();
  left_ -= text.size();
  return {kept, text.size()};
}

}  // namespace curve_probe
