// Basic authentication against the users of a web configuration: each password checked with
// bcrypt, and a successful check remembered for a while so that a scrape every few seconds
// does not cost a bcrypt each time.
#pragma once

#include <sodium.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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

class BasicAuth {
 public:
  // The bcrypt hashes computed in a second at most, and in a burst: a check beyond them is
  // refused at once. The HTTP server checks on the thread that serves every connection, so that
  // a stream of wrong passwords must not keep that thread in bcrypt; a pair remembered as right
  // is let in all the same.
  static constexpr double DEFAULT_HASHES_PER_SECOND = 4;

  // `users` with bcrypt hashes, as parse_web_config gives them; at most `burst` bcrypts at once,
  // the budget refilled by `hashes_per_second`.
  explicit BasicAuth(std::vector<BasicAuthUser> users,
                     double hashes_per_second = DEFAULT_HASHES_PER_SECOND,
                     double burst = DEFAULT_HASHES_PER_SECOND);
  ~BasicAuth();
  BasicAuth(const BasicAuth&) = delete;
  BasicAuth& operator=(const BasicAuth&) = delete;

  // Whether requests must carry credentials: there is at least one user.
  bool required() const { return !users_.empty(); }

  // Whether `password` is `user`'s. A user who does not exist still costs one bcrypt, of a hash
  // as costly as the costliest user's, so that the time taken does not tell names apart; the
  // hashes are compared in constant time. A password longer than bcrypt reads (72 bytes) or
  // holding a NUL byte is never right. A pair found right once is remembered (under a keyed hash
  // made with a key of this object's own, never in clear) and checked again without bcrypt.
  // Beyond the budget of bcrypts, a pair not remembered is refused without one. Safe to call
  // from any number of threads.
  bool check(std::string_view user, std::string_view password);

  // check() on the credentials of an Authorization header's value; false when there is none.
  bool admits(std::optional<std::string_view> authorization);

  // How many bcrypt hashes check() has computed so far.
  std::size_t hashes_computed() const { return hashes_computed_.load(); }

  // The most pairs remembered; when full, all are forgotten and checked with bcrypt again.
  static constexpr std::size_t MAX_REMEMBERED = 1024;
  // The longest password bcrypt reads.
  static constexpr std::size_t MAX_PASSWORD_BYTES = 72;

 private:
  using Digest = std::array<unsigned char, crypto_generichash_BYTES>;
  Digest digest_of(std::string_view user, std::string_view password) const;
  bool bcrypt_matches(std::string_view password, const std::string& hash);
  // Takes one bcrypt from the budget; false when none is left for now.
  bool take_hash();

  std::vector<BasicAuthUser> users_;
  std::string dummy_setting_;  // a bcrypt setting as costly as the costliest user's hash
  std::array<unsigned char, crypto_generichash_KEYBYTES> key_{};
  std::mutex mutex_;
  std::set<Digest> remembered_;
  double hashes_per_second_;
  double burst_;
  double hashes_left_;  // the budget now, at most burst_
  std::chrono::steady_clock::time_point refilled_ = std::chrono::steady_clock::now();
  std::atomic<std::size_t> hashes_computed_{0};
};

}  // namespace curve_probe::exporter
