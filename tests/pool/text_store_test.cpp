// The text store: every kept text stays whole and in place, however many blocks it takes.
#include "pool/text_store.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace curve_probe {
namespace {

TEST(TextStore, KeepsEveryTextWholeAcrossBlocksAndAMove) {
  // Short texts by the thousand (many blocks, ends that do not fit), a long one now and then
  // (a block of its own), and empty ones.
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < 20'000; ++i) {
    const std::size_t size = i % 997 == 0 ? 100'000 + i : i % 13 == 0 ? 0 : 1 + i % 301;
    texts.emplace_back(size, static_cast<char>('a' + i % 26));
    if (!texts.back().empty()) texts.back().front() = '<';
  }
  TextStore store;
  std::vector<std::string_view> kept;
  for (const std::string& text : texts) {
    kept.push_back(store.keep(text));
    EXPECT_NE(kept.back().data(), text.data());
  }
  const TextStore moved = std::move(store);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(kept[i], texts[i]);
  }
}

}  // namespace
}  // namespace curve_probe
