// Server key derivation from the base58 node key and its Z85 text, with the exact error forms of
// each failing step (call-stack capture is off in this test binary).
#include "keys/server_key.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <zmq.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base58_encoder.hpp"
#include "keys/z85.hpp"

namespace curve_probe {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing_support::base58_encode;

// Used as a set only: the test asks whether each character of a key's text is in it, so the order
// written here has no effect on the result. The order is proved separately, by decoding the text
// back with libzmq.
constexpr std::string_view Z85_ALPHABET =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

// The two public keys of one node. The tests feed the first, as base58 text, to the derivation and
// compare its result with the second, which comes from the secret key and so by a different route.
struct NodeKeys {
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> verification_key{};
  std::array<std::uint8_t, crypto_scalarmult_curve25519_BYTES> server_key{};
};

// An Ed25519 key pair from a fixed seed, and the server key reached from its secret side.
NodeKeys node_keys_from_seed(std::uint32_t seed_number) {
  // The number goes into the first four bytes, lowest byte first, and the other 28 stay 0x33. Seed
  // 300 (0x12C) becomes 2C 01 00 00 33 33 and so on, so different numbers give different seeds and
  // each run of the tests sees the same keys.
  std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{};
  seed.fill(0x33);
  for (std::size_t i = 0; i < 4; ++i) seed[i] = static_cast<std::uint8_t>(seed_number >> (8 * i));
  NodeKeys keys;
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key{};
  std::array<std::uint8_t, crypto_scalarmult_curve25519_BYTES> scalar{};
  crypto_sign_seed_keypair(keys.verification_key.data(), secret_key.data(), seed.data());
  // EXPECT and not ASSERT: an ASSERT macro returns without a value, which does not compile in a
  // function that returns NodeKeys. The scalar must be ready here because the next call multiplies
  // the base point by it.
  EXPECT_EQ(crypto_sign_ed25519_sk_to_curve25519(scalar.data(), secret_key.data()), 0);
  EXPECT_EQ(crypto_scalarmult_curve25519_base(keys.server_key.data(), scalar.data()), 0);
  // sodium_memzero is not optimized away, as a plain fill of arrays that are about to leave scope
  // could be.
  sodium_memzero(secret_key.data(), secret_key.size());
  sodium_memzero(scalar.data(), scalar.size());
  return keys;
}

class ServerKey : public ::testing::Test {
 protected:
  // sodium_init returns 0 the first time, 1 when the library is already initialized and -1 on
  // failure, so anything from 0 up is good. It runs once, before the first test of this fixture,
  // as the key functions need it.
  static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }
};

TEST_F(ServerKey, DerivesTheKeyOfTheNodesKeyPair) {
  // Seed 0 and 1, plus the first seed whose verification key starts with a zero byte, so that the
  // leading "1" of its text must come back as that byte.
  std::vector<std::uint32_t> seeds = {0, 1};
  // About one key in 256 starts with a zero byte, so the search normally ends after a few hundred
  // seeds and the bound only keeps it finite. It starts at 2 because 0 and 1 are already in the
  // list.
  for (std::uint32_t seed = 2; seed < 20000; ++seed) {
    if (node_keys_from_seed(seed).verification_key[0] == 0) {
      seeds.push_back(seed);
      break;
    }
  }
  // Stops the test here. Without a third seed, seeds.back() would be 1, and the check for a
  // leading "1" below would be made on an ordinary key.
  ASSERT_EQ(seeds.size(), 3U) << "no seed gave a verification key with a leading zero byte";

  for (const std::uint32_t seed : seeds) {
    const NodeKeys keys = node_keys_from_seed(seed);
    const std::string dest = base58_encode(keys.verification_key);
    SCOPED_TRACE(dest);
    // The last seed is the one the search added. Base58 writes each leading zero byte as one "1",
    // so its text has to open with that character.
    if (seed == seeds.back()) {
      EXPECT_EQ(dest.front(), '1');
    }
    const auto derived = try_derive_curve_server_key(dest);
    // ASSERT, since value() is called next. The error's debug text goes into the failure message
    // to tell which step refused the key.
    ASSERT_TRUE(derived.has_value()) << derived.error().debug_string();
    EXPECT_EQ(derived.value().bytes(), keys.server_key);
  }
}

TEST_F(ServerKey, TextIsFortyZ85CharactersThatDecodeBack) {
  const NodeKeys keys = node_keys_from_seed(7);
  const auto key = try_derive_curve_server_key(base58_encode(keys.verification_key));
  ASSERT_TRUE(key.has_value());
  const auto encoded = try_encode_server_key_z85(key.value());
  ASSERT_TRUE(encoded.has_value());
  const std::string& text = encoded.value();
  // 32 bytes are 8 groups of 4, each written as 5 characters: 40 in all. The check also guards the
  // decoding below, which writes 4 bytes for every 5 characters into an array of 32.
  ASSERT_EQ(text.size(), 40U);
  EXPECT_EQ(text.find_first_not_of(Z85_ALPHABET), std::string::npos) << text;
  EXPECT_EQ(text.find('\0'), std::string::npos);

  std::array<std::uint8_t, 32> decoded{};
  // zmq_z85_decode reads up to the terminating NUL and returns null for text it cannot decode, so
  // the result is compared only after a non-null return.
  ASSERT_NE(zmq_z85_decode(decoded.data(), text.c_str()), nullptr);
  EXPECT_EQ(decoded, keys.server_key);
}

TEST(Z85, EncodesInFiveCharactersPerFourBytes) {
  // The worked example of ZeroMQ RFC 32.
  const Bytes hello = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  // Each 4 bytes are read as one big-endian number and written as five base-85 digits. 0x864FD26F
  // is 2253378159, whose digits 43, 14, 21, 21, 24 stand for "Hello".
  const auto text = z85_encode(hello);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text.value(), "HelloWorld");
  // Zero has only zero digits, and the digit 0 is written "0". The padding must stay: 8 groups of
  // 5 give 40 characters, not a shortened text.
  EXPECT_EQ(z85_encode(Bytes(32, 0x00)).value(), std::string(40, '0'));
}

TEST(Z85, RefusesLengthsThatAreNoMultipleOfFour) {
  // 31 and 33 are the neighbours of the 32 bytes of a key. The display text is the same for all
  // three lengths, and only the debug text names the length.
  for (const std::size_t length : {1U, 31U, 33U}) {
    SCOPED_TRACE(::testing::Message() << "length " << length);
    const auto text = z85_encode(Bytes(length, 0x11));
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().display_text(), "Invalid data length. Should be multiple of 4.");
    EXPECT_EQ(text.error().debug_text(),
              "Z85EncodeError::BadLength { length: " + std::to_string(length) + " }");
  }
}

// The Z85 error is a plain error: wrapped, its debug text (not its display text) opens the chain.
TEST(Z85, WrappedErrorShowsItsDebugText) {
  const VantorError error = VantorError::wrap(Z85EncodeError(Z85EncodeError::BadLength{31}),
                                              VantorErrorKind{VantorErrorKind::InvalidStructure},
                                              "Can't encode server key as z85");
  // The two forms run in opposite directions: the debug text goes from the cause through the
  // message to the kind, the display text from the kind down to the cause.
  EXPECT_EQ(error.debug_string(),
            "VantorError { inner: Z85EncodeError::BadLength { length: 31 }\n\n"
            "Can't encode server key as z85\n\nInvalid structure }");
  EXPECT_EQ(error.display_string(),
            "Error: Invalid structure\n"
            "  Caused by: Can't encode server key as z85\n"
            "  Caused by: Invalid data length. Should be multiple of 4.\n");
  // rfind with position 0 can match only at the very start, so this checks the prefix and leaves
  // the rest of the text open.
  EXPECT_EQ(Z85EncodeError(Z85EncodeError::Utf8Conversion{3})
                .display_text()
                .rfind("UTF8 conversion error: ", 0),
            0U);
}

// Two errors, one inside the other. The inner one has no cause of its own, so nothing stands
// between its "inner: " and the blank line.
constexpr std::string_view LENGTH_DEBUG =
    "VantorError { inner: VantorError { inner: \n\nInvalid bytes for \"PublicKey\"\n\n"
    "Invalid structure }\n\nError while transform to curve25519\n\nInvalid structure }";
// The inner error's whole display text is one link of the chain, and its own message follows as
// another. That is why "Invalid bytes" appears twice, and why the line break ending the embedded
// text leaves a blank line.
constexpr std::string_view LENGTH_DISPLAY =
    "Error: Invalid structure\n"
    "  Caused by: Error while transform to curve25519\n"
    "  Caused by: Error: Invalid structure\n"
    "  Caused by: Invalid bytes for \"PublicKey\"\n"
    "\n"
    "  Caused by: Invalid bytes for \"PublicKey\"\n";

// Debug text of a failure in base58 decoding: a single error, where a wrong length gives two
// nested ones.
std::string base58_debug(std::string_view cause) {
  return "VantorError { inner: \n\n" + std::string(cause) +
         "\n\nError while transform to base58\n\nInvalid structure }";
}

TEST_F(ServerKey, ReportsEachFailingStep) {
  const std::string valid = base58_encode(node_keys_from_seed(0).verification_key);
  // The character is reported by its decimal code: 48 is "0", which base58 leaves out. These texts
  // are named variables because the table keeps only views of them, which must stay valid through
  // the loop.
  const std::string debug_of_zero_first = base58_debug("Invalid character '48' at position 0");
  // Positions count from 0, so a line break (code 10) after the last character is at valid.size().
  const std::string debug_of_line_break =
      base58_debug("Invalid character '10' at position " + std::to_string(valid.size()));
  const std::string debug_of_blank = base58_debug("Invalid character '32' at position 3");
  const struct {
    std::string dest;
    std::string_view debug;
    std::string_view display;  // checked when not empty
  } cases[] = {
      {"", LENGTH_DEBUG, LENGTH_DISPLAY},
      {base58_encode(Bytes(31, 0x42)), LENGTH_DEBUG, LENGTH_DISPLAY},
      {base58_encode(Bytes(33, 0x42)), LENGTH_DEBUG, {}},
      {"1111", LENGTH_DEBUG, {}},  // four zero bytes
      {"0" + valid, debug_of_zero_first,
       "Error: Invalid structure\n"
       "  Caused by: Error while transform to base58\n"
       "  Caused by: Invalid character '48' at position 0\n"},
      {valid + "\n", debug_of_line_break, {}},
      {valid.substr(0, 3) + " " + valid.substr(3), debug_of_blank, {}},
  };
  // The empty text, 31, 33 and 4 bytes all decode as base58 and fail later, on the length, hence
  // their common debug text. PrintToString keeps the line break visible as an escape in the trace.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.dest));
    const auto derived = try_derive_curve_server_key(c.dest);
    ASSERT_FALSE(derived.has_value());
    EXPECT_EQ(derived.error().debug_string(), c.debug);
    if (!c.display.empty()) {
      EXPECT_EQ(derived.error().display_string(), c.display);
    }
  }
}

TEST_F(ServerKey, ReportsAKeyLibsodiumRefuses) {
  // 32 zero bytes: a small-order point.
  const auto derived = try_derive_curve_server_key(std::string(32, '1'));
  ASSERT_FALSE(derived.has_value());
  const std::string display = derived.error().display_string();
  // Only the opening of the chain is fixed. The text decodes to exactly 32 bytes, so the length is
  // right and the refusal comes from the conversion of the point.
  EXPECT_EQ(display.rfind("Error: Invalid structure\n"
                          "  Caused by: Error while transform to curve25519\n"
                          "  Caused by: Error: Invalid structure\n",
                          0),
            0U)
      << display;
}

}  // namespace
}  // namespace curve_probe
