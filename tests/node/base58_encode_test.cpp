// Base58 encoding of the node's key: known texts, leading zero bytes, and agreement with an
// independent decoder.
#include "node/base58_encode.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "curve_client.hpp"

namespace curve_probe::node {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base58Encode, KnownTexts) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string text;
  };
  // Each leading zero byte becomes one "1", and the rest is a number in base 58. 57 is the last
  // digit, "z"; 58 is 1 * 58 + 0, "21"; 0xff is 255 = 4 * 58 + 23, "5Q".
  const Case cases[] = {
      {{}, ""},
      {{0}, "1"},
      {{0, 0, 0}, "111"},
      {{57}, "z"},
      {{58}, "21"},
      {{0, 0, 1}, "112"},
      {{0xff}, "5Q"},
      {{0, 0, 0x28, 0x7f, 0xb4, 0xcd}, "11233QC4"},
      {bytes_of("Hello World!"), "2NEpo7TZRRrLZSi2U"},
      {bytes_of("The quick brown fox jumps over the lazy dog."),
       "USm3fpXnKG5EUBx2ndxBDMPVciP5hGey2Jh4NDv6gmeo1LkMeiKrLJUUBk6Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base58_encode(c.bytes), c.text);
  }
}

TEST(Base58Encode, DecodesBackToThe32BytesWhateverTheirLeadingZeros) {
  // A fixed seed, so that a failure comes back with the same keys on the next run.
  std::mt19937 random(20240601);
  for (std::size_t zeros = 0; zeros <= 32; ++zeros) {
    SCOPED_TRACE(zeros);
    std::vector<std::uint8_t> key(32, 0);
    for (std::size_t i = zeros; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(random());
    // Keeps this byte from being zero by chance, so the key has exactly `zeros` leading zero
    // bytes.
    if (zeros < key.size()) key[zeros] |= 1U;
    const std::string text = base58_encode(key);
    // With all 32 bytes zero the text is 32 ones and nothing else, hence npos here and equal sizes
    // below.
    EXPECT_EQ(text.find_first_not_of('1'), zeros < key.size() ? zeros : std::string::npos);
    EXPECT_EQ(text.size() == zeros, zeros == key.size());
    EXPECT_EQ(testing::base58_decode(text), key);
  }
}

}  // namespace
}  // namespace curve_probe::node
