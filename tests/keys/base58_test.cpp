// Base58 decoding: known texts, the rightmost-invalid-byte rule, and round trips through an
// independent encoder.
#include "keys/base58.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base58_encoder.hpp"

namespace curve_probe {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing_support::base58_encode;

// The decoder is held to fixed texts, to its error reports and to round trips through
// base58_encode, whose different method keeps a shared mistake unlikely. The round trips draw
// their bytes from generators with fixed seeds, so a failure can be repeated. A last test bounds
// the time for a very long text and checks the result by arithmetic, without the encoder.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(Base58, DecodesKnownTexts) {
  // Each leading '1' stands for one zero byte, and later ones are ordinary zero digits: "12" is 00
  // 01, while "211" is 58 * 58 = 3364 = 0D 24.
  const struct {
    std::string_view text;
    Bytes bytes;
  } cases[] = {
      {"", {}},
      {"1", {0x00}},
      {"111", {0x00, 0x00, 0x00}},
      {"11111111111111111111111111111111", Bytes(32, 0x00)},
      {"2", {0x01}},
      {"z", {0x39}},
      {"21", {0x3A}},
      {"5R", {0x01, 0x00}},
      {"11z", {0x00, 0x00, 0x39}},
      {"12", {0x00, 0x01}},
      {"211", {0x0D, 0x24}},
      {"2111", {0x02, 0xFA, 0x28}},
      {"11233QC4", {0x00, 0x00, 0x28, 0x7F, 0xB4, 0xCD}},
      {"2NEpo7TZRRrLZSi2U", bytes_of("Hello World!")},
      {"USm3fpXnKG5EUBx2ndxBDMPVciP5hGey2Jh4NDv6gmeo1LkMeiKrLJUUBk6Z",
       bytes_of("The quick brown fox jumps over the lazy dog.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto decoded = base58_decode(c.text);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().display_text();
    EXPECT_EQ(decoded.value(), c.bytes);
  }
}

TEST(Base58, ReportsRightmostInvalidByte) {
  // With several invalid bytes the last one is reported: "0abc0" gives position 4, not 0.
  // Positions count bytes, so the two-byte letter C3 A9 gives 169 at position 1. Its literal is
  // split because the hex escape would otherwise swallow the "1", and the text with a NUL carries
  // its length because a plain literal would end there.
  constexpr struct {
    std::string_view text;
    std::uint8_t character;
    std::size_t position;
  } cases[] = {
      {"0", 48, 0},
      {"O", 79, 0},
      {"I", 73, 0},
      {"l", 108, 0},
      {"2 3", 32, 1},
      {"0abc0", 48, 4},
      {"5R\n", 10, 2},
      {"\t5R", 9, 0},
      {"\xC3\xA9"
       "1",
       169, 1},
      {{"ab\0cd", 5}, 0, 2},
      {"1111\xFF", 255, 4},
  };
  for (const auto& c : cases) {
    // Printed in escaped form, since some of these texts hold control characters or bytes that are
    // not UTF-8.
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    const auto decoded = base58_decode(c.text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), (Base58Error{c.character, c.position}));
  }
}

TEST(Base58, ErrorDisplaysByteValueInDecimal) {
  EXPECT_EQ((Base58Error{48, 5}).display_text(), "Invalid character '48' at position 5");
  EXPECT_EQ(base58_decode("2\xC3\xA9").error().display_text(),
            "Invalid character '169' at position 2");
}

TEST(Base58, RoundTripsRandomKeysWithLeadingZeros) {
  std::mt19937 random(20240611U);
  std::uniform_int_distribution<unsigned> byte(0, 255);
  for (std::size_t round = 0; round < 300; ++round) {
    Bytes key(32);
    for (auto& b : key) b = static_cast<std::uint8_t>(byte(random));
    const std::size_t zeros = round % 6;  // 0 to 5 leading zero bytes
    // Random bytes seldom start with zeros, so they are forced here to exercise the '1' prefix.
    std::fill_n(key.begin(), zeros, std::uint8_t{0});
    const std::string text = base58_encode(key);
    SCOPED_TRACE(text);
    // 32 bytes never need more than 44 digits, as 58^44 exceeds 2^256. They never give fewer than
    // 32 characters, because a zero byte at the front costs one and the bytes after it at least
    // one each.
    EXPECT_GE(text.size(), 32U);
    EXPECT_LE(text.size(), 44U);
    const auto decoded = base58_decode(text);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded.value(), key);
  }
}

TEST(Base58, RoundTripsValuesOfAnyLength) {
  std::mt19937 random(7U);
  std::uniform_int_distribution<unsigned> byte(0, 255);
  // Steps of 7 up to 294 start with the empty value and reach every remainder modulo 8, so a
  // decoder working in machine words meets full and partly filled ones.
  for (std::size_t length = 0; length <= 300; length += 7) {
    Bytes value(length);
    for (auto& b : value) b = static_cast<std::uint8_t>(byte(random));
    SCOPED_TRACE(::testing::Message() << "length " << length);
    const auto decoded = base58_decode(base58_encode(value));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded.value(), value);
  }
}

// The longest text an argument can carry (128 KiB) once took 40 s in a debug build; it must stay
// far below any wait an operator would notice, even unoptimised and under a sanitizer.
TEST(Base58, DecodesTheLongestArgumentQuickly) {
  // 'z' is the highest digit, 57, so n of them make 58^n - 1, a value whose bytes can be
  // predicted.
  const std::string text = "11" + std::string(131068, 'z');
  const auto started = std::chrono::steady_clock::now();
  const auto decoded = base58_decode(text);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(decoded.has_value());
  EXPECT_LT(took, std::chrono::seconds(10));
  // 58^n - 1 with n = 131068: 95975 bytes after the two zeros, the top one 3; and since 58^n is a
  // multiple of 2^n, its lowest n bits (16383 whole bytes) are all ones.
  const std::vector<std::uint8_t>& bytes = decoded.value();
  ASSERT_EQ(bytes.size(), 2U + 95975U);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(bytes[2], 3);
  EXPECT_EQ(std::count(bytes.end() - 16383, bytes.end(), 0xFF), 16383);
  // 16383 bytes are 131064 bits, so four of the n one-bits fall into this byte. The bit above them
  // is zero, because 58^n / 2^n = 29^n is odd and taking 1 away clears its lowest bit.
  EXPECT_NE(bytes[bytes.size() - 16384], 0xFF);
}

}  // namespace
}  // namespace curve_probe
