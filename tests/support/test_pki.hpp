// Throw-away credentials for TLS and basic-authentication tests: a public key infrastructure
// made with the openssl command in a temporary folder and removed with it (two CAs, a server
// certificate for 127.0.0.1 and localhost, and client certificates signed by each CA), and
// bcrypt hashes of passwords. Nothing of it is ever checked in.
#pragma once

#include <filesystem>
#include <string>

namespace curve_probe::testing {

// The bcrypt hash of `password` at the lowest cost (04), "$2b$" or as `prefix` names it ("$2y$"
// for the same hash under the name htpasswd gives it).
std::string bcrypt_hash_of(const std::string& password, const std::string& prefix = "$2b$",
                           unsigned long cost = 4);

// The value of an Authorization header for basic authentication: "Basic " and the base64 of
// `user_and_password`.
std::string basic_authorization(const std::string& user_and_password);

class TestPki {
 public:
  // Makes every file (ECDSA P-256 keys, valid for two days); throws std::runtime_error when
  // openssl fails.
  TestPki();
  ~TestPki();
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  // FOLDER/NAME for NAME among: ca.crt, server.crt, server.key, client.crt, client.key (signed
  // by ca), other-ca.crt, other-server.crt, other-server.key, other-client.crt, other-client.key
  // (signed by other-ca).
  std::filesystem::path file(const std::string& name) const { return folder_ / name; }

 private:
  std::filesystem::path folder_;
};

}  // namespace curve_probe::testing
