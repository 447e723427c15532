// The cache behind crypto_box, crypto_box_open and crypto_box_beforenm, linked into this test
// program as into curve-probe: libsodium's results, each pair's shared key computed once and used
// at most twice, never found by another pair or another thread.
#include "key_cache/shared_key_cache.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstddef>
#include <thread>
#include <vector>

namespace curve_probe::key_cache {
namespace {

using Bytes = std::vector<unsigned char>;

struct KeyPair {
  std::array<unsigned char, crypto_box_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_box_SECRETKEYBYTES> sk{};
};

KeyPair fresh_pair() {
  KeyPair pair;
  crypto_box_keypair(pair.pk.data(), pair.sk.data());
  return pair;
}

// A message in the layout crypto_box takes: crypto_box_ZEROBYTES zeros, then random bytes.
Bytes padded_message(std::size_t length) {
  Bytes m(crypto_box_ZEROBYTES + length, 0);
  randombytes_buf(m.data() + crypto_box_ZEROBYTES, length);
  return m;
}

std::array<unsigned char, crypto_box_NONCEBYTES> fresh_nonce() {
  std::array<unsigned char, crypto_box_NONCEBYTES> n{};
  randombytes_buf(n.data(), n.size());
  return n;
}

// The box of `m` as libsodium alone makes it.
Bytes reference_box(const Bytes& m, const unsigned char* n, const unsigned char* pk,
                    const unsigned char* sk) {
  Bytes c(m.size());
  EXPECT_EQ(crypto_box_curve25519xsalsa20poly1305(c.data(), m.data(), m.size(), n, pk, sk), 0);
  return c;
}

Bytes cached_box(const Bytes& m, const unsigned char* n, const unsigned char* pk,
                 const unsigned char* sk) {
  Bytes c(m.size());
  EXPECT_EQ(crypto_box(c.data(), m.data(), m.size(), n, pk, sk), 0);
  return c;
}

class SharedKeyCache : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GE(sodium_init(), 0); }
  std::size_t reused_so_far() const { return this_thread_stats().reused; }
};

// Each use of a pair as libzmq's client makes them, with the results of libsodium alone: the
// second use a hit, a third one computed again (the entry went at the second).
TEST_F(SharedKeyCache, EveryUseGivesLibsodiumsResultAndOnlyTheSecondIsAHit) {
  enum class First { Box, Beforenm };
  enum class Then { Box, Open, Beforenm };
  struct Case {
    const char* name;
    First first;
    Then then;
  };
  const Case cases[] = {
      {"HELLO then WELCOME", First::Box, Then::Open},
      {"box then box", First::Box, Then::Box},
      {"session key then INITIATE", First::Beforenm, Then::Box},
      {"session key then session key", First::Beforenm, Then::Beforenm},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KeyPair ours = fresh_pair();
    const KeyPair theirs = fresh_pair();
    const auto n = fresh_nonce();
    const Bytes m = padded_message(64);
    std::array<unsigned char, crypto_box_BEFORENMBYTES> expected_key{};
    ASSERT_EQ(crypto_box_curve25519xsalsa20poly1305_beforenm(expected_key.data(), theirs.pk.data(),
                                                             ours.sk.data()),
              0);

    const std::size_t held = this_thread_stats().held;
    if (c.first == First::Box) {
      EXPECT_EQ(cached_box(m, n.data(), theirs.pk.data(), ours.sk.data()),
                reference_box(m, n.data(), theirs.pk.data(), ours.sk.data()));
    } else {
      std::array<unsigned char, crypto_box_BEFORENMBYTES> key{};
      ASSERT_EQ(crypto_box_beforenm(key.data(), theirs.pk.data(), ours.sk.data()), 0);
      EXPECT_EQ(key, expected_key);
    }
    EXPECT_EQ(this_thread_stats().held, held + 1);

    for (const bool second : {true, false}) {
      SCOPED_TRACE(second ? "second use" : "third use");
      const std::size_t reused = reused_so_far();
      switch (c.then) {
        case Then::Box:
          EXPECT_EQ(cached_box(m, n.data(), theirs.pk.data(), ours.sk.data()),
                    reference_box(m, n.data(), theirs.pk.data(), ours.sk.data()));
          break;
        case Then::Open: {
          // Their box to us, opened with our secret key and their public key.
          const Bytes c_box = reference_box(m, n.data(), ours.pk.data(), theirs.sk.data());
          Bytes opened(c_box.size());
          ASSERT_EQ(crypto_box_open(opened.data(), c_box.data(), c_box.size(), n.data(),
                                    theirs.pk.data(), ours.sk.data()),
                    0);
          EXPECT_EQ(opened, m);
          break;
        }
        case Then::Beforenm: {
          std::array<unsigned char, crypto_box_BEFORENMBYTES> key{};
          ASSERT_EQ(crypto_box_beforenm(key.data(), theirs.pk.data(), ours.sk.data()), 0);
          EXPECT_EQ(key, expected_key);
          break;
        }
      }
      EXPECT_EQ(reused_so_far(), reused + (second ? 1 : 0));
      if (second) {
        EXPECT_EQ(this_thread_stats().held, held);
      }
      // The third use keeps its key for a fourth that never comes; drop it for the next case.
      if (!second) {
        std::array<unsigned char, crypto_box_BEFORENMBYTES> key{};
        ASSERT_EQ(crypto_box_beforenm(key.data(), theirs.pk.data(), ours.sk.data()), 0);
      }
    }
  }
}

// A pair is found by its public key and its secret key together: neither alone finds another's.
TEST_F(SharedKeyCache, PairsThatShareOneKeyNeverFindEachOther) {
  const KeyPair server = fresh_pair();
  const KeyPair client = fresh_pair();
  const KeyPair other = fresh_pair();
  const auto n = fresh_nonce();
  const Bytes m = padded_message(64);
  struct Case {
    const char* name;
    const unsigned char* pk;
    const unsigned char* sk;
  };
  const Case others[] = {
      {"the same public key under another secret key", server.pk.data(), other.sk.data()},
      {"another public key under the same secret key", other.pk.data(), client.sk.data()},
  };
  for (const Case& c : others) {
    SCOPED_TRACE(c.name);
    (void)cached_box(m, n.data(), server.pk.data(), client.sk.data());
    const std::size_t reused = reused_so_far();
    EXPECT_EQ(cached_box(m, n.data(), c.pk, c.sk), reference_box(m, n.data(), c.pk, c.sk));
    EXPECT_EQ(reused_so_far(), reused);
    // Both entries are still there, each for its own pair.
    EXPECT_EQ(cached_box(m, n.data(), c.pk, c.sk), reference_box(m, n.data(), c.pk, c.sk));
    EXPECT_EQ(cached_box(m, n.data(), server.pk.data(), client.sk.data()),
              reference_box(m, n.data(), server.pk.data(), client.sk.data()));
    EXPECT_EQ(reused_so_far(), reused + 2);
  }
}

// libzmq's vouch: a box to the key a session key was made for, under another secret key, is used
// once and not kept; the INITIATE box after it still finds the session key's entry.
TEST_F(SharedKeyCache, TheVouchIsNotKeptAndTheInitiateFindsTheSessionKey) {
  const KeyPair server_short = fresh_pair();
  const KeyPair client_short = fresh_pair();
  const KeyPair client_long = fresh_pair();
  const auto n = fresh_nonce();
  const Bytes m = padded_message(64);
  const std::size_t held = this_thread_stats().held;
  std::array<unsigned char, crypto_box_BEFORENMBYTES> key{};
  ASSERT_EQ(crypto_box_beforenm(key.data(), server_short.pk.data(), client_short.sk.data()), 0);
  EXPECT_EQ(cached_box(m, n.data(), server_short.pk.data(), client_long.sk.data()),
            reference_box(m, n.data(), server_short.pk.data(), client_long.sk.data()));
  EXPECT_EQ(this_thread_stats().held, held + 1);
  const std::size_t reused = reused_so_far();
  EXPECT_EQ(cached_box(m, n.data(), server_short.pk.data(), client_short.sk.data()),
            reference_box(m, n.data(), server_short.pk.data(), client_short.sk.data()));
  EXPECT_EQ(reused_so_far(), reused + 1);
  EXPECT_EQ(this_thread_stats().held, held);
}

// A box that does not open fails as with libsodium alone, whether its key was held or not, and a
// failed open keeps nothing.
TEST_F(SharedKeyCache, ABoxThatDoesNotOpenFailsAndLeavesNothing) {
  for (const bool held_before : {false, true}) {
    SCOPED_TRACE(held_before ? "key held" : "key not held");
    const KeyPair ours = fresh_pair();
    const KeyPair theirs = fresh_pair();
    const auto n = fresh_nonce();
    const Bytes m = padded_message(48);
    if (held_before) (void)cached_box(m, n.data(), theirs.pk.data(), ours.sk.data());
    Bytes c_box = reference_box(m, n.data(), ours.pk.data(), theirs.sk.data());
    c_box.back() ^= 1;
    const std::size_t held = this_thread_stats().held;
    Bytes opened(c_box.size(), 0xaa);
    EXPECT_EQ(crypto_box_open(opened.data(), c_box.data(), c_box.size(), n.data(), theirs.pk.data(),
                              ours.sk.data()),
              -1);
    Bytes untouched(c_box.size(), 0xaa);
    EXPECT_EQ(
        crypto_box_curve25519xsalsa20poly1305_open(untouched.data(), c_box.data(), c_box.size(),
                                                   n.data(), theirs.pk.data(), ours.sk.data()),
        -1);
    EXPECT_EQ(opened, untouched);
    EXPECT_EQ(this_thread_stats().held, held_before ? held - 1 : held);
  }
}

// A public key of small order fails each call as it fails in libsodium, and nothing is kept.
TEST_F(SharedKeyCache, AKeyOfSmallOrderFailsAsInLibsodium) {
  const std::array<unsigned char, crypto_box_PUBLICKEYBYTES> zero{};
  const KeyPair ours = fresh_pair();
  const auto n = fresh_nonce();
  const Bytes m = padded_message(16);
  const std::size_t held = this_thread_stats().held;
  Bytes c(m.size());
  std::array<unsigned char, crypto_box_BEFORENMBYTES> key{};
  EXPECT_EQ(crypto_box(c.data(), m.data(), m.size(), n.data(), zero.data(), ours.sk.data()), -1);
  EXPECT_EQ(crypto_box_open(c.data(), m.data(), m.size(), n.data(), zero.data(), ours.sk.data()),
            -1);
  EXPECT_EQ(crypto_box_beforenm(key.data(), zero.data(), ours.sk.data()), -1);
  EXPECT_EQ(this_thread_stats().held, held);
}

// Past CAPACITY pairs held, the oldest is given up (a later use computes it again); the rest stay.
TEST_F(SharedKeyCache, PastItsCapacityAThreadGivesUpItsOldestEntry) {
  std::thread([] {
    const KeyPair ours = fresh_pair();
    std::vector<KeyPair> theirs(CAPACITY + 1);
    std::array<unsigned char, crypto_box_BEFORENMBYTES> key{};
    for (KeyPair& pair : theirs) {
      pair = fresh_pair();
      ASSERT_EQ(crypto_box_beforenm(key.data(), pair.pk.data(), ours.sk.data()), 0);
    }
    EXPECT_EQ(this_thread_stats().held, CAPACITY);
    ASSERT_EQ(crypto_box_beforenm(key.data(), theirs.front().pk.data(), ours.sk.data()), 0);
    EXPECT_EQ(this_thread_stats().reused, 0U);
    ASSERT_EQ(crypto_box_beforenm(key.data(), theirs.back().pk.data(), ours.sk.data()), 0);
    EXPECT_EQ(this_thread_stats().reused, 1U);
  }).join();
}

// A thread never finds what another holds; each thread's entries are its own.
TEST_F(SharedKeyCache, ThreadsKeepTheirOwnEntries) {
  const KeyPair ours = fresh_pair();
  const KeyPair theirs = fresh_pair();
  std::array<unsigned char, crypto_box_BEFORENMBYTES> key{};
  ASSERT_EQ(crypto_box_beforenm(key.data(), theirs.pk.data(), ours.sk.data()), 0);
  const std::size_t held = this_thread_stats().held;
  constexpr int THREADS = 4;
  std::vector<std::thread> threads;
  threads.reserve(THREADS);
  for (int i = 0; i < THREADS; ++i) {
    threads.emplace_back([&] {
      std::array<unsigned char, crypto_box_BEFORENMBYTES> seen{};
      for (int use = 0; use < 2; ++use) {
        ASSERT_EQ(crypto_box_beforenm(seen.data(), theirs.pk.data(), ours.sk.data()), 0);
        EXPECT_EQ(seen, key);
      }
      const CacheStats figures = this_thread_stats();
      EXPECT_EQ(figures.computed, 1U);
      EXPECT_EQ(figures.reused, 1U);
      EXPECT_EQ(figures.held, 0U);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(this_thread_stats().held, held);
  ASSERT_EQ(crypto_box_beforenm(key.data(), theirs.pk.data(), ours.sk.data()), 0);
  EXPECT_EQ(this_thread_stats().held, held - 1);
}

}  // namespace
}  // namespace curve_probe::key_cache
