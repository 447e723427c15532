// The per-thread cache of shared keys behind crypto_box, crypto_box_open and crypto_box_beforenm in
// the executables that link it.
#include "key_cache/shared_key_cache.hpp"

#include <sodium.h>

#include <array>
#include <atomic>
#include <cstring>
#include <new>

namespace curve_probe::key_cache {
namespace {

using Clock = std::chrono::steady_clock;
using PublicKey = std::array<unsigned char, crypto_box_PUBLICKEYBYTES>;
using SharedKey = std::array<unsigned char, crypto_box_BEFORENMBYTES>;
using Tag = std::array<unsigned char, crypto_generichash_BYTES>;

// One pair's shared key, from its first use to its second.
struct Entry {
  PublicKey public_key;
  Tag tag;  // keyed BLAKE2b of the public key and the secret key
  SharedKey shared_key;
  Clock::time_point made;
  bool held;
  bool session;  // made by crypto_box_beforenm
};

// Lives in sodium_malloc memory: locked, out of core dumps, wiped when freed.
struct Table {
  std::array<unsigned char, crypto_generichash_KEYBYTES> tag_key;
  std::array<Entry, CAPACITY> entries;
  CacheStats stats;
};

std::atomic<std::size_t> all_computed = 0;
std::atomic<std::size_t> all_reused = 0;

// The table of this thread, made on its first call and wiped when the thread ends. A call during
// the thread's own end, after its table went, runs uncached.
struct ThreadTable {
  Table* table = nullptr;
  ThreadTable() = default;
  ThreadTable(const ThreadTable&) = delete;
  ThreadTable& operator=(const ThreadTable&) = delete;
  ~ThreadTable();
};
thread_local ThreadTable this_thread;
thread_local bool this_thread_ended = false;

ThreadTable::~ThreadTable() {
  if (table != nullptr) {
    sodium_memzero(table, sizeof *table);
    sodium_free(table);
    table = nullptr;
  }
  this_thread_ended = true;
}

Table* table_of_this_thread() noexcept {
  if (this_thread_ended) return nullptr;
  if (this_thread.table == nullptr) {
    if (sodium_init() < 0) return nullptr;
    void* memory = sodium_malloc(sizeof(Table));
    if (memory == nullptr) return nullptr;  // uncached, as libsodium alone
    auto* made = new (memory) Table{};
    randombytes_buf(made->tag_key.data(), made->tag_key.size());
    this_thread.table = made;
  }
  return this_thread.table;
}

void wipe(Table& t, Entry& e) noexcept {
  sodium_memzero(&e, sizeof e);
  --t.stats.held;
}

Tag tag_of(const Table& t, const unsigned char* pk, const unsigned char* sk) noexcept {
  std::array<unsigned char, crypto_box_PUBLICKEYBYTES + crypto_box_SECRETKEYBYTES> pair{};
  std::memcpy(pair.data(), pk, crypto_box_PUBLICKEYBYTES);
  std::memcpy(pair.data() + crypto_box_PUBLICKEYBYTES, sk, crypto_box_SECRETKEYBYTES);
  Tag tag{};
  crypto_generichash(tag.data(), tag.size(), pair.data(), pair.size(), t.tag_key.data(),
                     t.tag_key.size());
  sodium_memzero(pair.data(), pair.size());
  return tag;
}

// What one pass over a thread's table finds for a pair, having wiped the entries past MOST_AGE.
struct Scan {
  Entry* match = nullptr;   // the pair's entry
  Entry* free = nullptr;    // a place for a new entry
  Entry* oldest = nullptr;  // the entry to give up when none is free
  bool vouch_like = false;  // a beforenm entry holds the public key under another secret key
};

Scan scan(Table& t, const unsigned char* pk, const Tag& tag, Clock::time_point now) noexcept {
  Scan found;
  for (Entry& e : t.entries) {
    if (e.held && now - e.made >= MOST_AGE) wipe(t, e);
    if (!e.held) {
      if (found.free == nullptr) found.free = &e;
      continue;
    }
    if (std::memcmp(e.public_key.data(), pk, e.public_key.size()) == 0) {
      if (sodium_memcmp(e.tag.data(), tag.data(), tag.size()) == 0) {
        found.match = &e;
      } else if (e.session) {
        found.vouch_like = true;
      }
    }
    if (found.oldest == nullptr || e.made < found.oldest->made) found.oldest = &e;
  }
  return found;
}

// The shared key of one call's pair: taken from the cache (its entry wiped) or computed.
class PairKey {
 public:
  PairKey(const unsigned char* pk, const unsigned char* sk) noexcept
      : pk_(pk), table_(table_of_this_thread()) {
    if (table_ != nullptr) {
      tag_ = tag_of(*table_, pk, sk);
      now_ = Clock::now();
      found_ = scan(*table_, pk, tag_, now_);
      if (found_.match != nullptr) {
        key_ = found_.match->shared_key;
        wipe(*table_, *found_.match);
        ++table_->stats.reused;
        all_reused.fetch_add(1, std::memory_order_relaxed);
        ready_ = true;
        return;
      }
    }
    ready_ = crypto_box_curve25519xsalsa20poly1305_beforenm(key_.data(), pk, sk) == 0;
    computed_ = ready_;
    if (table_ != nullptr) ++table_->stats.computed;
    all_computed.fetch_add(1, std::memory_order_relaxed);
  }
  PairKey(const PairKey&) = delete;
  PairKey& operator=(const PairKey&) = delete;
  ~PairKey() {
    sodium_memzero(key_.data(), key_.size());
    sodium_memzero(tag_.data(), tag_.size());
  }

  // False where libsodium's crypto_box_beforenm fails (a public key of small order).
  bool ready() const noexcept { return ready_; }
  const unsigned char* data() const noexcept { return key_.data(); }

  // Holds a computed key until the pair's second use; `session`: it is crypto_box_beforenm's.
  void keep(bool session) noexcept {
    if (!computed_ || table_ == nullptr || (found_.vouch_like && !session)) return;
    Entry* place = found_.free;
    if (place == nullptr) {
      place = found_.oldest;
      wipe(*table_, *place);
    }
    std::memcpy(place->public_key.data(), pk_, place->public_key.size());
    place->tag = tag_;
    place->shared_key = key_;
    place->made = now_;
    place->held = true;
    place->session = session;
    ++table_->stats.held;
    computed_ = false;
  }

 private:
  const unsigned char* pk_;
  Table* table_;
  Tag tag_{};
  SharedKey key_{};
  Clock::time_point now_{};
  Scan found_;
  bool ready_ = false;
  bool computed_ = false;
};

}  // namespace

CacheStats this_thread_stats() noexcept {
  if (this_thread_ended || this_thread.table == nullptr) return {};
  return this_thread.table->stats;
}

CacheStats process_stats() noexcept {
  CacheStats figures;
  figures.computed = all_computed.load(std::memory_order_relaxed);
  figures.reused = all_reused.load(std::memory_order_relaxed);
  return figures;
}

}  // namespace curve_probe::key_cache

// The definitions that libzmq's calls resolve to; their declarations are libsodium's own.
extern "C" {

int crypto_box(unsigned char* c, const unsigned char* m, unsigned long long mlen,
               const unsigned char* n, const unsigned char* pk, const unsigned char* sk) {
  curve_probe::key_cache::PairKey key(pk, sk);
  if (!key.ready()) return -1;
  const int result = crypto_box_curve25519xsalsa20poly1305_afternm(c, m, mlen, n, key.data());
  if (result == 0) key.keep(false);
  return result;
}

int crypto_box_open(unsigned char* m, const unsigned char* c, unsigned long long clen,
                    const unsigned char* n, const unsigned char* pk, const unsigned char* sk) {
  curve_probe::key_cache::PairKey key(pk, sk);
  if (!key.ready()) return -1;
  const int result = crypto_box_curve25519xsalsa20poly1305_open_afternm(m, c, clen, n, key.data());
  if (result == 0) key.keep(false);
  return result;
}

int crypto_box_beforenm(unsigned char* k, const unsigned char* pk, const unsigned char* sk) {
  curve_probe::key_cache::PairKey key(pk, sk);
  if (!key.ready()) return -1;
  std::memcpy(k, key.data(), crypto_box_BEFORENMBYTES);
  key.keep(true);
  return 0;
}
}
