// The throw-away PKI: openssl req and x509 in a temporary folder.
#include "test_pki.hpp"

#include <crypt.h>
#include <sodium.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "run_process.hpp"

namespace curve_probe::testing {
namespace {

// The shell gets `folder` as $0 and `--` as $1; `shift` drops the `--` and `exec` runs the rest,
// such as `openssl req -x509 ...`. Running inside the folder lets the callers name files without a
// path.
void openssl(const std::filesystem::path& folder, std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  std::vector<std::string> argv{"-c", "cd \"$0\" && shift && exec \"$@\"", folder.string(), "--"};
  argv.insert(argv.end(), args.begin(), args.end());
  const ProcessResult run = run_process("/bin/sh", argv);
  // A child ended by a signal has status -1 and fails here too. Index 1 is the subcommand, req or
  // x509, since "openssl" now comes first.
  if (run.exit_status != 0) {
    throw std::runtime_error("openssl " + args.at(1) + " failed: " + run.err);
  }
}

// A CA: self-signed, allowed to sign certificates.
void make_ca(const std::filesystem::path& folder, const std::string& name) {
  // `-nodes` leaves the key unencrypted, so no passphrase is asked for here or when make_leaf
  // signs with it.
  openssl(folder, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                   "-nodes", "-keyout", name + ".key", "-out", name + ".crt", "-days", "2", "-subj",
                   "/CN=curve-probe test " + name});
}

// A certificate of `ca` for `purpose` (serverAuth or clientAuth).
void make_leaf(const std::filesystem::path& folder, const std::string& name, const std::string& ca,
               const std::string& purpose) {
  const std::string extensions = name + ".ext";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // openssl reads it.
  std::ofstream(folder / extensions) << "basicConstraints=critical,CA:FALSE\n"
                                     << "keyUsage=critical,digitalSignature\n"
                                     << "extendedKeyUsage=" << purpose << "\n"
                                     << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
  openssl(folder, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                   "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name});
  // Signing reads the CA's .crt and .key from the same folder, so make_ca must have run for `ca`
  // first.
  openssl(folder,
          {"x509", "-req", "-in", name + ".csr", "-CA", ca + ".crt", "-CAkey", ca + ".key",
           "-set_serial", "2", "-days", "2", "-extfile", extensions, "-out", name + ".crt"});
}

}  // namespace

std::string bcrypt_hash_of(const std::string& password, const std::string& prefix,
                           unsigned long cost) {
  std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> setting{};
  // Given no random bytes, the library draws the salt itself, so hashing one password twice gives
  // different strings.
  if (crypt_gensalt_rn("$2b$", cost, nullptr, 0, setting.data(), setting.size()) == nullptr) {
    throw std::runtime_error("crypt_gensalt_rn cannot make a bcrypt setting");
  }
  auto data = std::make_unique<crypt_data>();
  const char* hash = crypt_r(password.c_str(), setting.data(), data.get());
  if (hash == nullptr || hash[0] == '*') throw std::runtime_error("crypt_r failed");
  // Only the four characters of "$2b$" are replaced: "$2b$04$..." with prefix "$2y$" becomes
  // "$2y$04$...". The copy is needed because `hash` points into `data`, which is freed on return.
  return prefix + std::string(hash).substr(4);
}

std::string basic_authorization(const std::string& user_and_password) {
  std::string encoded(
      sodium_base64_ENCODED_LEN(user_and_password.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(),
                    reinterpret_cast<const unsigned char*>(user_and_password.data()),
                    user_and_password.size(), sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts a terminating NUL, which must not reach the header: "a:b" needs 5
  // bytes, and the 4 kept are "YTpi".
  encoded.resize(encoded.size() - 1);
  return "Basic " + encoded;
}

TestPki::TestPki() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "curve-probe-pki.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  folder_ = pattern;
  // Both CAs come before the leaves they sign. The second set mirrors the first, so a test can
  // present a certificate that differs in its signer.
  make_ca(folder_, "ca");
  make_ca(folder_, "other-ca");
  make_leaf(folder_, "server", "ca", "serverAuth");
  make_leaf(folder_, "client", "ca", "clientAuth");
  make_leaf(folder_, "other-server", "other-ca", "serverAuth");
  make_leaf(folder_, "other-client", "other-ca", "clientAuth");
}

TestPki::~TestPki() {
  // The overload with an error code reports a failed removal here instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

}  // namespace curve_probe::testing
