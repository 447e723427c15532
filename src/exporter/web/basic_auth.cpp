// Basic authentication: bcrypt through libcrypt's crypt_r, the remembered pairs through
// libsodium's keyed BLAKE2b.
#include "exporter/web/basic_auth.hpp"

#include <crypt.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "exporter/web/ascii_case.hpp"

namespace curve_probe::exporter {
namespace {

// The cost of a hash parse_web_config has accepted, or of a setting libcrypt made.
int cost_of(const std::string& bcrypt_hash) { return bcrypt_cost(bcrypt_hash).value_or(0); }

}  // namespace

// Takes "basic dXNlcjpwdw==" as user "user" and password "pw": the scheme is matched, the spaces
// around the base64 are dropped, the rest is decoded and then split. Any step that fails gives
// nothing.
std::optional<BasicCredentials> parse_basic_authorization(std::string_view value) {
  constexpr std::string_view SCHEME = "Basic";
  // The size test stands first so that value[SCHEME.size()] is in range; a bare "Basic" ends here.
  if (value.size() <= SCHEME.size() ||
      !equal_ignoring_case(value.substr(0, SCHEME.size()), SCHEME) || value[SCHEME.size()] != ' ') {
    return std::nullopt;
  }
  std::string_view encoded = value.substr(SCHEME.size());
  while (!encoded.empty() && encoded.front() == ' ') encoded.remove_prefix(1);
  while (!encoded.empty() && encoded.back() == ' ') encoded.remove_suffix(1);
  // Base64 decodes to fewer bytes than it has characters, so a buffer of the encoded size is
  // enough.
  std::string decoded(encoded.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given `end`, the decoder stops at the first character that is not base64 and can still return
  // 0, so text left over is caught only by comparing `end`.
  if (encoded.empty() ||
      sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(),
                        encoded.data(), encoded.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != encoded.data() + encoded.size()) {
    return std::nullopt;
  }
  decoded.resize(length);
  // Split at the first colon, so a password may hold more of them: "a:b:c" is user "a" with
  // password "b:c".
  const std::size_t colon = decoded.find(':');
  if (colon == std::string::npos) {
    sodium_memzero(decoded.data(), decoded.size());
    return std::nullopt;
  }
  BasicCredentials credentials{decoded.substr(0, colon), decoded.substr(colon + 1)};
  sodium_memzero(decoded.data(), decoded.size());
  return credentials;
}

std::string BasicAuthError::text() const {
  switch (kind) {
    case Kind::SodiumUnusable:
      break;
    case Kind::NoBcryptSetting:
      return "libcrypt cannot make a bcrypt setting of cost " + std::to_string(cost);
  }
  return "libsodium could not be initialised";
}

// Builds the new check in full before handing it out; `previous` is only read, so a failure here
// leaves it as it was.
Result<std::shared_ptr<BasicAuth>, BasicAuthError> BasicAuth::make(std::vector<BasicAuthUser> users,
                                                                   const BasicAuth* previous) {
  // sodium_init returns 1 when it has run before, so only a negative result is a failure.
  if (sodium_init() < 0) return Err{BasicAuthError{BasicAuthError::Kind::SodiumUnusable, 0}};
  // Not make_shared: the constructor is private.
  std::shared_ptr<BasicAuth> made(new BasicAuth(std::move(users)));
  BasicAuth& auth = *made;
  // The remembered digests are keyed with key_: under a fresh key, those copied from `previous`
  // below would never match.
  if (previous != nullptr) {
    auth.key_ = previous->key_;
  } else {
    crypto_generichash_keygen(auth.key_.data());
  }
  // pick_key_ is a hash of the users' bcrypt hashes in their order, with nothing random in it.
  // Each hash is fed in before the loop may skip a cost it has already met.
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, auth.pick_key_.size());
  for (const BasicAuthUser& user : auth.users_) {
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(user.hash.data()),
                              user.hash.size());
    const int cost = cost_of(user.hash);
    // One setting a cost: users of costs 10, 12 and 10 need two.
    if (auth.dummy_settings_.contains(cost)) continue;
    std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> setting{};
    // No random bytes given: libcrypt takes them from the system.
    if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, setting.data(),
                         static_cast<int>(setting.size())) == nullptr) {
      return Err{BasicAuthError{BasicAuthError::Kind::NoBcryptSetting, cost}};
    }
    auth.dummy_settings_.emplace(cost, setting.data());
  }
  crypto_generichash_final(&state, auth.pick_key_.data(), auth.pick_key_.size());
  if (previous == nullptr) return made;
  // Other threads may still be adding pairs to `previous` while they are copied. The new object is
  // not shared yet, so its own mutex is not needed.
  const std::lock_guard lock(previous->mutex_);
  for (const BasicAuthUser& user : auth.users_) {
    const BasicAuthUser* before = previous->find(user.name);
    const auto kept = previous->remembered_.find(user.name);
    if (before == nullptr || before->hash != user.hash || kept == previous->remembered_.end()) {
      continue;
    }
    auth.remembered_.emplace(user.name, kept->second);
    auth.remembered_count_ += kept->second.size();
  }
  return made;
}

// sodium_memzero, since a plain fill of an object about to die may be optimised away.
BasicAuth::~BasicAuth() {
  sodium_memzero(key_.data(), key_.size());
  sodium_memzero(pick_key_.data(), pick_key_.size());
}

BasicAuth::Digest BasicAuth::digest_of(std::string_view user, std::string_view password) const {
  // The user's length first, so that ("ab", "c") and ("a", "bc") differ.
  std::array<unsigned char, 8> length{};
  // Lowest byte first: a user of 300 bytes gives 44, 1 and six zeros.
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

// `hash` is a user's hash or a dummy setting; crypt_r takes the cost and the salt from either. A
// setting lacks the hash part, so its result is longer than it and never matches, though the full
// work is done.
bool BasicAuth::bcrypt_matches(std::string_view password, const std::string& hash) {
  const std::string phrase(password);
  // crypt_data is large (32 KiB): on the heap, zeroed as crypt_r wants it first.
  auto data = std::make_unique<crypt_data>();
  const char* result = crypt_r(phrase.c_str(), hash.c_str(), data.get());
  ++hashes_computed_;
  // The lengths are compared first because sodium_memcmp reads hash.size() bytes of both. `result`
  // may point into `data`, so the wipe comes after.
  const bool matches = result != nullptr && std::strlen(result) == hash.size() &&
                       sodium_memcmp(result, hash.data(), hash.size()) == 0;
  sodium_memzero(data.get(), sizeof(crypt_data));
  return matches;
}

const BasicAuthUser* BasicAuth::find(std::string_view user) const {
  // Every name compared, so that the look-up takes as long wherever a name stands.
  const BasicAuthUser* found = nullptr;
  for (const BasicAuthUser& candidate : users_) {
    if (candidate.name.size() == user.size() &&
        sodium_memcmp(candidate.name.data(), user.data(), user.size()) == 0) {
      found = &candidate;
    }
  }
  return found;
}

// Reads eight bytes of the keyed hash as a number and takes it modulo the number of users: with
// costs 10 and 12, an even number gives 10 and an odd one 12. users_ must not be empty, which the
// callers check first.
int BasicAuth::dummy_cost_for(std::string_view user) const {
  std::array<unsigned char, 8> pick{};
  crypto_generichash(pick.data(), pick.size(), reinterpret_cast<const unsigned char*>(user.data()),
                     user.size(), pick_key_.data(), pick_key_.size());
  std::uint64_t index = 0;
  for (const unsigned char byte : pick) index = (index << 8U) | byte;
  return cost_of(users_[index % users_.size()].hash);
}

// at() finds an entry because make() stored a setting for the cost of every user.
const std::string& BasicAuth::dummy_for(std::string_view user) const {
  return dummy_settings_.at(dummy_cost_for(user));
}

int BasicAuth::cost_for(std::string_view user) const {
  if (users_.empty()) return 0;
  const BasicAuthUser* found = find(user);
  return found != nullptr ? cost_of(found->hash) : dummy_cost_for(user);
}

// bcrypt ignores what follows its 72nd byte and a C string ends at a NUL, so such passwords are
// refused before they could match by their beginning. An unknown user gets NeedsBcrypt, just as a
// wrong password does.
BasicAuth::Quick BasicAuth::look_up(std::string_view user, std::string_view password) {
  if (users_.empty() || password.size() > MAX_PASSWORD_BYTES ||
      password.find('\0') != std::string_view::npos) {
    return Quick::Refused;
  }
  const Digest digest = digest_of(user, password);
  const std::lock_guard lock(mutex_);
  const auto kept = remembered_.find(user);
  return kept != remembered_.end() && kept->second.contains(digest) ? Quick::Admitted
                                                                    : Quick::NeedsBcrypt;
}

// Uses look_up() only for its refusals, which also rule out an empty users_; a remembered pair is
// still hashed again.
bool BasicAuth::verify(std::string_view user, std::string_view password) {
  if (look_up(user, password) == Quick::Refused) return false;
  const BasicAuthUser* found = find(user);
  if (found == nullptr) {
    (void)bcrypt_matches(password, dummy_for(user));
    return false;
  }
  // bcrypt runs before the mutex is taken, so that a slow hash does not hold up other threads'
  // look-ups.
  if (!bcrypt_matches(password, found->hash)) return false;
  const Digest digest = digest_of(user, password);
  const std::lock_guard lock(mutex_);
  // Cleared before the insertion, so the count never passes MAX_REMEMBERED.
  if (remembered_count_ >= MAX_REMEMBERED) {
    remembered_.clear();
    remembered_count_ = 0;
  }
  auto kept = remembered_.find(user);
  if (kept == remembered_.end())
    kept = remembered_.emplace(std::string(user), std::set<Digest>{}).first;
  // Another thread may have stored the same pair meanwhile; only a digest really added is counted.
  if (kept->second.insert(digest).second) ++remembered_count_;
  return true;
}

bool BasicAuth::check(std::string_view user, std::string_view password) {
  switch (look_up(user, password)) {
    case Quick::Admitted:
      return true;
    case Quick::Refused:
      return false;
    case Quick::NeedsBcrypt:
      break;
  }
  return verify(user, password);
}

}  // namespace curve_probe::exporter
