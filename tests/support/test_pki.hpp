// A throw-away public key infrastructure for TLS tests, made with the openssl command in a
// temporary folder and removed with it: two CAs, a server certificate for 127.0.0.1 and
// localhost, and client certificates signed by each CA. Nothing of it is ever checked in.
#pragma once

#include <filesystem>
#include <string>

namespace curve_probe::testing {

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
