// Basic authentication against the users of a web configuration: each password checked with
// bcrypt, and a successful check remembered for a while so that a scrape every few seconds
// does not cost a bcrypt each time.
#pragma once

#include <sodium.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/result.hpp"
#include "exporter/web/web_config.hpp"

namespace curve_probe::exporter {

// The user and password an Authorization header carries.
struct BasicCredentials {
  std::string user;
  std::string password;
};

// The credentials of an Authorization header's value ("Basic " and the base64 of
// "user:password", the scheme in any case); nothing for any other form.
std::optional<BasicCredentials> parse_basic_authorization(std::string_view value);

// The WWW-Authenticate header's value of a 401 answer.
inline constexpr std::string_view BASIC_AUTH_CHALLENGE = "Basic realm=\"curve-probe-exporter\"";

// Why a BasicAuth could not be made.
struct BasicAuthError {
  enum class Kind {
    SodiumUnusable,   // sodium_init failed
    NoBcryptSetting,  // crypt_gensalt_rn made no setting for a cost
  };
  Kind kind = Kind::SodiumUnusable;
  int cost = 0;  // for NoBcryptSetting

  // "libsodium could not be initialised", "libcrypt cannot make a bcrypt setting of cost 12".
  std::string text() const;
};

class BasicAuth {
 public:
  // `users` with bcrypt hashes, as parse_web_config gives them. With `previous` (the check in
  // force before a re-read), the pairs it found right stay remembered for every user whose hash
  // is the same in both.
  static Result<std::shared_ptr<BasicAuth>, BasicAuthError> make(
      std::vector<BasicAuthUser> users, const BasicAuth* previous = nullptr);
  ~BasicAuth();
  BasicAuth(const BasicAuth&) = delete;
  BasicAuth& operator=(const BasicAuth&) = delete;

  // Whether requests must carry credentials: there is at least one user.
  bool required() const { return !users_.empty(); }

  // What can be told of a pair without bcrypt.
  enum class Quick {
    Admitted,     // found right before, and remembered
    Refused,      // never right: a password longer than bcrypt reads (72 bytes) or with a NUL
    NeedsBcrypt,  // verify() tells
  };
  Quick look_up(std::string_view user, std::string_view password);

  // Whether `password` is `user`'s, with one bcrypt. A user who does not exist costs a bcrypt of
  // the cost of one of the users, the same one each time for a name (picked by a hash keyed with
  // the users' hashes, so that it stays so across restarts and re-reads of the same users): the
  // time taken does not tell names apart, however the users' costs differ. The hashes are
  // compared in constant time. A pair found right is remembered (under a keyed hash made with a
  // key of this object's own, never in clear). Safe to call from any number of threads.
  bool verify(std::string_view user, std::string_view password);

  // look_up(), then verify() where it must; on the calling thread.
  bool check(std::string_view user, std::string_view password);

  // The bcrypt cost verify() spends on `user`: its hash's, or for a name that is no user's the
  // one picked for it.
  int cost_for(std::string_view user) const;

  // How many bcrypt hashes verify() has computed so far.
  std::size_t hashes_computed() const { return hashes_computed_.load(); }

  // The most pairs remembered; when full, all are forgotten and checked with bcrypt again.
  static constexpr std::size_t MAX_REMEMBERED = 1024;
  // The longest password bcrypt reads.
  static constexpr std::size_t MAX_PASSWORD_BYTES = 72;

 private:
  explicit BasicAuth(std::vector<BasicAuthUser> users) : users_(std::move(users)) {}
  using Digest = std::array<unsigned char, crypto_generichash_BYTES>;
  Digest digest_of(std::string_view user, std::string_view password) const;
  bool bcrypt_matches(std::string_view password, const std::string& hash);
  const BasicAuthUser* find(std::string_view user) const;
  // The cost and the setting an unknown `user` is hashed with.
  int dummy_cost_for(std::string_view user) const;
  const std::string& dummy_for(std::string_view user) const;

  std::vector<BasicAuthUser> users_;
  std::map<int, std::string> dummy_settings_;  // a bcrypt setting for each cost the users have
  std::array<unsigned char, crypto_generichash_KEYBYTES> key_{};
  std::array<unsigned char, crypto_generichash_KEYBYTES> pick_key_{};
  mutable std::mutex mutex_;
  std::map<std::string, std::set<Digest>, std::less<>> remembered_;  // by user
  std::size_t remembered_count_ = 0;
  std::atomic<std::size_t> hashes_computed_{0};
};

}  // namespace curve_probe::exporter
