// Basic authentication: bcrypt through libcrypt's crypt_r, the remembered pairs through
// libsodium's keyed BLAKE2b.
#include "exporter/web/basic_auth.hpp"

#include <crypt.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

namespace curve_probe::exporter {
namespace {

// Decides whether an Authorization header names a known user with the right password. admits()
// parses the header and passes the pair to check(), which first looks for its keyed digest among
// the remembered ones, then takes a hash from a limited budget and runs bcrypt. Pairs that match
// are remembered, so repeated requests skip the slow hash. The mutex guards the budget and the
// remembered digests but is not held while bcrypt runs.
int cost_of(const std::string& bcrypt_hash) {
  // The two cost digits follow the "$2b$" prefix: "$2b$12$..." gives 1 * 10 + 2 = 12. The hash
  // must be at least six characters long.
  return (bcrypt_hash[4] - '0') * 10 + (bcrypt_hash[5] - '0');
}

bool same_letters(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

std::optional<BasicCredentials> parse_basic_authorization(std::string_view value) {
  constexpr std::string_view SCHEME = "Basic";
  // The size is tested first, so that substr and the index after the scheme stay within the value.
  if (value.size() <= SCHEME.size() || !same_letters(value.substr(0, SCHEME.size()), SCHEME) ||
      value[SCHEME.size()] != ' ') {
    return std::nullopt;
  }
  std::string_view encoded = value.substr(SCHEME.size());
  while (!encoded.empty() && encoded.front() == ' ') encoded.remove_prefix(1);
  while (!encoded.empty() && encoded.back() == ' ') encoded.remove_suffix(1);
  std::string decoded(encoded.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at a character it does not know and still reports
  // success. Comparing `end` with the end of the input refuses such trailing text.
  if (encoded.empty() ||
      sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(),
                        encoded.data(), encoded.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != encoded.data() + encoded.size()) {
    return std::nullopt;
  }
  decoded.resize(length);
  // The first colon splits: "u:a:b" is the user "u" with the password "a:b".
  const std::size_t colon = decoded.find(':');
  if (colon == std::string::npos) {
    sodium_memzero(decoded.data(), decoded.size());
    return std::nullopt;
  }
  BasicCredentials credentials{decoded.substr(0, colon), decoded.substr(colon + 1)};
  sodium_memzero(decoded.data(), decoded.size());
  return credentials;
}

BasicAuth::BasicAuth(std::vector<BasicAuthUser> users, double hashes_per_second, double burst)
    : users_(std::move(users)),
      hashes_per_second_(hashes_per_second),
      burst_(burst),
      hashes_left_(burst) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  // A new random key for each object, so remembered digests mean nothing to another one.
  crypto_generichash_keygen(key_.data());
  // bcrypt's lowest cost is 4. The dummy setting takes the highest cost among the users, so
  // hashing for an unknown name is as slow as for the costliest known one.
  int cost = 4;
  for (const BasicAuthUser& user : users_) cost = std::max(cost, cost_of(user.hash));
  std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> setting{};
  // No random bytes given: libcrypt takes them from the system.
  if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, setting.data(),
                       static_cast<int>(setting.size())) == nullptr) {
    throw std::runtime_error("libcrypt cannot make a bcrypt setting");
  }
  dummy_setting_ = setting.data();
}

BasicAuth::~BasicAuth() { sodium_memzero(key_.data(), key_.size()); }

BasicAuth::Digest BasicAuth::digest_of(std::string_view user, std::string_view password) const {
  // The user's length first, so that ("ab", "c") and ("a", "bc") differ.
  std::array<unsigned char, 8> length{};
  // Lowest byte first: a length of 300 is written as 44, 1 and six zeros.
  for (std::size_t i = 0; i < length.size(); ++i) {
    length[i] = static_cast<unsigned char>((user.size() >> (8U * i)) & 0xFFU);
  }
  crypto_generichash_state state;
  crypto_generichash_init(&state, key_.data(), key_.size(), crypto_generichash_BYTES);
  crypto_generichash_update(&state, length.data(), length.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(user.data()),
                            user.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(password.data()),
                            password.size());
  Digest digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

bool BasicAuth::bcrypt_matches(std::string_view password, const std::string& hash) {
  const std::string phrase(password);
  // crypt_data is large (32 KiB): on the heap, zeroed as crypt_r wants it first.
  auto data = std::make_unique<crypt_data>();
  const char* result = crypt_r(phrase.c_str(), hash.c_str(), data.get());
  ++hashes_computed_;
  // On failure crypt_r may give null or a short text that is no hash. The length test catches the
  // latter and keeps the comparison within both buffers.
  const bool matches = result != nullptr && std::strlen(result) == hash.size() &&
                       sodium_memcmp(result, hash.data(), hash.size()) == 0;
  sodium_memzero(data.get(), sizeof(crypt_data));
  return matches;
}

bool BasicAuth::take_hash() {
  const std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  const std::chrono::duration<double> passed = now - refilled_;
  refilled_ = now;
  // With a rate of 2 a second, 0.5 left and one second passed, 2.5 are there and 1.5 remain after
  // this hash. Fractions are kept, so refused calls lose no refill, and an idle time never saves
  // up more than burst_.
  hashes_left_ = std::min(burst_, hashes_left_ + passed.count() * hashes_per_second_);
  if (hashes_left_ < 1) return false;
  hashes_left_ -= 1;
  return true;
}

bool BasicAuth::check(std::string_view user, std::string_view password) {
  // crypt_r reads a C string, so a password with a NUL inside would be compared only up to it.
  if (password.size() > MAX_PASSWORD_BYTES || password.find('\0') != std::string_view::npos) {
    return false;
  }
  const Digest digest = digest_of(user, password);
  {
    const std::lock_guard lock(mutex_);
    // A remembered pair costs neither a hash nor budget, so known clients get in even when the
    // budget is spent.
    if (remembered_.contains(digest)) return true;
  }
  if (!take_hash()) return false;
  // Every name compared, so that the look-up takes as long wherever a name stands.
  const BasicAuthUser* found = nullptr;
  for (const BasicAuthUser& candidate : users_) {
    // sodium_memcmp reads user.size() bytes of both names, so the sizes must be equal first.
    if (candidate.name.size() == user.size() &&
        sodium_memcmp(candidate.name.data(), user.data(), user.size()) == 0) {
      found = &candidate;
    }
  }
  // An unknown name still pays for a hash, its result dropped, so that a quick answer does not
  // tell which names exist.
  if (found == nullptr) {
    (void)bcrypt_matches(password, dummy_setting_);
    return false;
  }
  if (!bcrypt_matches(password, found->hash)) return false;
  const std::lock_guard lock(mutex_);
  // A full set is emptied at once to bound its memory; the pairs dropped are hashed again at their
  // next request.
  if (remembered_.size() >= MAX_REMEMBERED) remembered_.clear();
  remembered_.insert(digest);
  return true;
}

bool BasicAuth::admits(std::optional<std::string_view> authorization) {
  if (!authorization) return false;
  auto credentials = parse_basic_authorization(*authorization);
  if (!credentials) return false;
  const bool admitted = check(credentials->user, credentials->password);
  sodium_memzero(credentials->password.data(), credentials->password.size());
  return admitted;
}

}  // namespace curve_probe::exporter
