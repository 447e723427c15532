// The GnuTLS side of the web configuration: priorities, the server's certificate and key, the
// client CA, and the process's current ServerTls for the certificate callback.
#include "exporter/web/server_tls.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "errors/quoted.hpp"
#include "exporter/web/file_reading.hpp"

namespace curve_probe::exporter {
namespace {

// A certificate or key file is a few KiB; anything much larger is not one.
constexpr std::size_t MAX_PEM_BYTES = std::size_t{1} << 20U;
// The longest certificate chain read from cert_file.
constexpr unsigned MAX_CHAIN = 16;
// The most of a path a diagnostic shows.
constexpr std::size_t SHOWN_PATH_BYTES = 256;

std::string place_of(std::string_view key, const std::filesystem::path& path) {
  return std::string(key) + " " + curve_probe::quoted_start(path.string(), SHOWN_PATH_BYTES);
}

// The datum borrows the bytes of `text`, so `text` must outlive every use of it. GnuTLS's type has
// no const, hence the cast. The narrowing of the size loses nothing for texts from read_pem, which
// are at most 1 MiB long.
gnutls_datum_t datum_of(const std::string& text) {
  return {reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
          static_cast<unsigned int>(text.size())};
}

std::string gnutls_text(int code) { return gnutls_strerror(code); }

// The bytes of `path`, or why they cannot be had. Not gnutls_load_file: it
// opens and reads with stdio, which waits without end on a FIFO that no program writes to (so a
// SIGHUP's re-read could not keep its deadline, nor a stop end it), and reads a file of any size
// whole before a limit could be applied.
Result<std::string, ServerTlsError> read_pem(std::string_view key,
                                             const std::filesystem::path& path,
                                             const ReadDeadline* deadline) {
  auto text = read_whole_file(path.string(), MAX_PEM_BYTES, deadline);
  if (!text) return Err{ServerTlsError{key, path, text.error().text()}};
  // read_whole_file may return one byte more than the limit, and that extra byte is the sign of a
  // file too large: 1,048,576 bytes pass, 1,048,577 are refused.
  if (text.value().size() > MAX_PEM_BYTES) {
    return Err{ServerTlsError{key, path, "larger than 1 MiB, not a PEM file"}};
  }
  return std::move(text).value();
}

// The DER form of a public key, to tell whether a key and a certificate belong together.
std::string der_of(gnutls_pubkey_t key) {
  gnutls_datum_t out{};
  // A failed export gives an empty string, which the caller has to treat as no match rather than
  // as a key.
  if (gnutls_pubkey_export2(key, GNUTLS_X509_FMT_DER, &out) < 0) return {};
  std::string der(reinterpret_cast<const char*>(out.data), out.size);
  // GnuTLS allocated the buffer, so it is copied into the string first and then given back with
  // GnuTLS's own free.
  gnutls_free(out.data);
  return der;
}

// The one installed last, and the one each session was presented while its connection lasts:
// GnuTLS reads the chain and key it was given without taking them over.
struct Installed {
  // Guards both `current` and `presented`; handshakes, closing connections and a reload may reach
  // them from different threads.
  std::mutex mutex;
  std::shared_ptr<const ServerTls> current;
  // An entry holds a share in the ServerTls whose chain and key the session points into. It is
  // made in retrieve_server_certificate and dropped in server_tls_session_ended.
  std::unordered_map<gnutls_session_t, std::shared_ptr<const ServerTls>> presented;
};
// Built on first use, so it exists whichever function asks first, and C++ makes that first
// construction safe between threads.
Installed& installed() {
  static Installed all;
  return all;
}

// GnuTLS calls this during the handshake, and a result other than 0 ends it. The local shared
// pointer keeps the ServerTls alive through the check even if a reload replaces it meanwhile.
int verify_installed(gnutls_session_t session) {
  const auto tls = installed_server_tls();
  return tls ? tls->verify_client(session) : -1;
}

}  // namespace

// Starts from NORMAL without any version, then adds back what the configuration allows. With
// min_version TLS12, max_version TLS13, no suites or curves named and the server's order
// preferred, the result is "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:%SERVER_PRECEDENCE".
// WebAccess::reload compares this string to see whether settings changed, so the same settings
// must give the same text.
std::string tls_priorities(const TlsServerConfig& tls) {
  std::string text = "NORMAL:-VERS-ALL";
  // Counts down through the enum's values, so the newest version comes first. This relies on
  // TlsVersion being declared from oldest to newest without gaps.
  for (int v = static_cast<int>(tls.max_version); v >= static_cast<int>(tls.min_version); --v) {
    text += ":+" + std::string(priority_keyword(static_cast<TlsVersion>(v)));
  }
  if (!tls.cipher_suites.empty()) {
    std::vector<std::string_view> exchanges;
    std::vector<std::string_view> ciphers;
    std::vector<std::string_view> macs;
    // Keeps the order of first mention and drops repeats. The empty item is the key exchange of a
    // TLS 1.3 suite, which would otherwise leave a bare ":+" in the string.
    const auto add = [](std::vector<std::string_view>& list, std::string_view item) {
      if (!item.empty() && std::find(list.begin(), list.end(), item) == list.end()) {
        list.push_back(item);
      }
    };
    for (const CipherSuiteName* suite : tls.cipher_suites) {
      add(exchanges, suite->key_exchange);
      add(ciphers, suite->cipher);
      add(macs, suite->mac);
    }
    // Each category is emptied before the named items are added, or NORMAL's own would remain
    // allowed. Two suites that share AES-128-GCM and AEAD but use ECDHE-RSA and ECDHE-ECDSA give
    // ":-CIPHER-ALL:+AES-128-GCM:-MAC-ALL:+AEAD:-KX-ALL:+ECDHE-RSA:+ECDHE-ECDSA".
    text += ":-CIPHER-ALL";
    for (const std::string_view cipher : ciphers) text += ":+" + std::string(cipher);
    text += ":-MAC-ALL";
    for (const std::string_view mac : macs) text += ":+" + std::string(mac);
    text += ":-KX-ALL";
    for (const std::string_view exchange : exchanges) text += ":+" + std::string(exchange);
  }
  // With no curve named, NORMAL's groups stay as they are; otherwise only the named ones remain,
  // in the configuration's order.
  if (!tls.curve_preferences.empty()) {
    text += ":-GROUP-ALL";
    for (const CurveName* curve : tls.curve_preferences) text += ":+" + std::string(curve->group);
  }
  if (tls.prefer_server_cipher_suites) text += ":%SERVER_PRECEDENCE";
  return text;
}

std::string ServerTlsError::text() const {
  return key.empty() ? message : place_of(key, file) + ": " + message;
}

// Works in the order settings, certificate, key, client CA, and returns at the first fault.
// Nothing is installed here, so a failed load leaves the ServerTls in use untouched.
Result<std::shared_ptr<const ServerTls>, ServerTlsError> ServerTls::load(
    const TlsServerConfig& tls, const ReadDeadline* deadline) {
  const auto fault = [](std::string_view key, const std::filesystem::path& file,
                        std::string message) {
    return Err{ServerTlsError{key, file, std::move(message)}};
  };
  // The constructor is private, which rules out std::make_shared. From here on each early return
  // frees what was loaded so far through the destructor, since the handles start out null and the
  // chain empty.
  std::shared_ptr<ServerTls> loaded(new ServerTls());
  loaded->priorities_ = tls_priorities(tls);
  loaded->client_auth_ = tls.client_auth;
  gnutls_priority_t priority = nullptr;
  const char* error_at = nullptr;
  // A trial run only: the parsed priorities are released at once and the string is what is kept,
  // so that bad settings are reported at load instead of when a server starts with them.
  if (const int code = gnutls_priority_init(&priority, loaded->priorities_.c_str(), &error_at);
      code < 0) {
    return fault(
        {}, {},
        "GnuTLS refuses the TLS settings (" + loaded->priorities_ + "): " + gnutls_text(code));
  }
  gnutls_priority_deinit(priority);

  auto cert = read_pem("cert_file", tls.cert_file, deadline);
  if (!cert) return Err{cert.error()};
  std::array<gnutls_pcert_st, MAX_CHAIN> chain{};
  // Holds the array's capacity going in and the number of certificates imported coming out.
  unsigned int count = MAX_CHAIN;
  const gnutls_datum_t cert_data = datum_of(cert.value());
  // Without the flag, GnuTLS keeps the first 16 of a longer chain and says nothing.
  if (const int code =
          gnutls_pcert_list_import_x509_raw(chain.data(), &count, &cert_data, GNUTLS_X509_FMT_PEM,
                                            GNUTLS_X509_CRT_LIST_IMPORT_FAIL_IF_EXCEED);
      code < 0) {
    if (code == GNUTLS_E_SHORT_MEMORY_BUFFER) {
      return fault("cert_file", tls.cert_file,
                   "a chain of more than " + std::to_string(MAX_CHAIN) + " certificates");
    }
    return fault("cert_file", tls.cert_file,
                 "not a PEM certificate chain of at most 16: " + gnutls_text(code));
  }
  // Copies the structs but not what they point to, so chain_ becomes the sole owner and the local
  // array must not be deinitialized as well.
  loaded->chain_.assign(chain.begin(), chain.begin() + count);

  auto key = read_pem("key_file", tls.key_file, deadline);
  if (!key) return Err{key.error()};
  if (gnutls_privkey_init(&loaded->key_) < 0) {
    return fault("key_file", tls.key_file, "GnuTLS is out of memory");
  }
  const gnutls_datum_t key_data = datum_of(key.value());
  // No password is given, so an encrypted key fails here like any other text that is not a usable
  // key.
  const int imported =
      gnutls_privkey_import_x509_raw(loaded->key_, &key_data, GNUTLS_X509_FMT_PEM, nullptr, 0);
  // Comes before the result is looked at, so that a refused key is wiped as well as an accepted
  // one.
  sodium_memzero(key.value().data(), key.value().size());
  if (imported < 0) {
    return fault("key_file", tls.key_file,
                 "not an unencrypted PEM private key: " + gnutls_text(imported));
  }
  // Derives the public half from the private key, to compare it with the certificate's. A failure
  // at any step leaves key_der empty.
  gnutls_pubkey_t public_key = nullptr;
  std::string key_der;
  if (gnutls_pubkey_init(&public_key) >= 0) {
    if (gnutls_pubkey_import_privkey(public_key, loaded->key_, 0, 0) >= 0) {
      key_der = der_of(public_key);
    }
    gnutls_pubkey_deinit(public_key);
  }
  // The empty test is needed because der_of also returns an empty string on failure: two failed
  // exports would otherwise compare equal and pass as a match. The first certificate is the one
  // compared, so cert_file must begin with the server's own, ahead of any intermediates.
  if (key_der.empty() || key_der != der_of(loaded->chain_.front().pubkey)) {
    return fault("key_file", tls.key_file,
                 "not the key of the first certificate in " + place_of("cert_file", tls.cert_file));
  }

  // Without a CA file client_cas_ stays null, and verify_client then refuses any certificate it
  // would have to check.
  if (tls.client_ca_file) {
    auto ca = read_pem("client_ca_file", *tls.client_ca_file, deadline);
    if (!ca) return Err{ca.error()};
    if (gnutls_x509_trust_list_init(&loaded->client_cas_, 0) < 0) {
      return fault("client_ca_file", *tls.client_ca_file, "GnuTLS is out of memory");
    }
    const gnutls_datum_t ca_data = datum_of(ca.value());
    // Returns how many certificates were added, or a negative error code. Zero is no error to
    // GnuTLS but is one here, as a list without a CA could not vouch for any client.
    const int added = gnutls_x509_trust_list_add_trust_mem(loaded->client_cas_, &ca_data, nullptr,
                                                           GNUTLS_X509_FMT_PEM, 0, 0);
    if (added == 0 || added == GNUTLS_E_NO_CERTIFICATE_FOUND) {
      return fault("client_ca_file", *tls.client_ca_file, "holds no PEM certificate");
    }
    if (added < 0) {
      return fault("client_ca_file", *tls.client_ca_file,
                   "not PEM certificates: " + gnutls_text(added));
    }
  }
  return std::shared_ptr<const ServerTls>(std::move(loaded));
}

// Also runs on a partly loaded object, hence the null checks. The final 1 makes GnuTLS free the CA
// certificates held by the list along with the list itself.
ServerTls::~ServerTls() {
  for (gnutls_pcert_st& cert : chain_) gnutls_pcert_deinit(&cert);
  if (key_ != nullptr) gnutls_privkey_deinit(key_);
  if (client_cas_ != nullptr) gnutls_x509_trust_list_deinit(client_cas_, 1);
}

// Runs for each handshake, from retrieve_server_certificate. Two modes share each request setting;
// what sets them apart is whether the verify function is installed at the end.
void ServerTls::prepare_session(gnutls_session_t session) const {
  switch (client_auth_) {
    case ClientAuth::NoClientCert:
      gnutls_certificate_server_set_request(session, GNUTLS_CERT_IGNORE);
      return;
    case ClientAuth::RequestClientCert:
    case ClientAuth::VerifyClientCertIfGiven:
      gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUEST);
      break;
    case ClientAuth::RequireAnyClientCert:
    case ClientAuth::RequireAndVerifyClientCert:
      // With REQUIRE, GnuTLS itself fails the handshake of a client that sends no certificate;
      // with REQUEST it goes on without one.
      gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUIRE);
      break;
  }
  if (verifies_client(client_auth_)) gnutls_session_set_verify_function(session, verify_installed);
}

int ServerTls::verify_client(gnutls_session_t session) const {
  unsigned int count = 0;
  const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &count);
  // No certificate was sent: that is a refusal only in the two modes that require one, so
  // VerifyClientCertIfGiven accepts here.
  if (certs == nullptr || count == 0) {
    const bool required = client_auth_ == ClientAuth::RequireAnyClientCert ||
                          client_auth_ == ClientAuth::RequireAndVerifyClientCert;
    return required ? -1 : 0;
  }
  if (!verifies_client(client_auth_)) return 0;
  if (client_cas_ == nullptr) return -1;
  std::vector<gnutls_x509_crt_t> chain;
  // Starts as a refusal, so that only a verification that succeeds can turn it into 0.
  int verdict = -1;
  // Looks at no more than the first 16 certificates, whatever number the client sends: of 20, the
  // last four are left out of the verification.
  for (unsigned int i = 0; i < count && i < MAX_CHAIN; ++i) {
    gnutls_x509_crt_t crt = nullptr;
    if (gnutls_x509_crt_init(&crt) < 0) break;
    // Stored before the import, so that the loop at the end frees the handle even when the import
    // fails.
    chain.push_back(crt);
    if (gnutls_x509_crt_import(crt, &certs[i], GNUTLS_X509_FMT_DER) < 0) break;
  }
  if (chain.size() == std::min(count, MAX_CHAIN)) {
    // Asks that the certificate be valid for TLS client use, so one issued by the same CA for
    // servers only does not pass.
    gnutls_typed_vdata_st purpose{};
    purpose.type = GNUTLS_DT_KEY_PURPOSE_OID;
    purpose.data = reinterpret_cast<unsigned char*>(const_cast<char*>(GNUTLS_KP_TLS_WWW_CLIENT));
    unsigned int status = 0;
    // Both conditions matter: the return code tells whether the verification could run, and
    // `status` holds its findings, with 0 meaning that no problem was found.
    if (gnutls_x509_trust_list_verify_crt2(client_cas_, chain.data(),
                                           static_cast<unsigned int>(chain.size()), &purpose, 1, 0,
                                           &status, nullptr) >= 0 &&
        status == 0) {
      verdict = 0;
    }
  }
  for (gnutls_x509_crt_t crt : chain) gnutls_x509_crt_deinit(crt);
  return verdict;
}

// The pointers lead into this object, whose chain and key do not change after load. The caller
// must hold a share in it for as long as GnuTLS uses them, which Installed::presented does.
void ServerTls::present(gnutls_pcert_st** chain, unsigned int* chain_length,
                        gnutls_privkey_t* key) const {
  // GnuTLS reads the chain and the key but does not take them over.
  *chain = const_cast<gnutls_pcert_st*>(chain_.data());
  *chain_length = static_cast<unsigned int>(chain_.size());
  *key = key_;
}

void install_server_tls(std::shared_ptr<const ServerTls> tls) {
  Installed& all = installed();
  const std::lock_guard lock(all.mutex);
  all.current = std::move(tls);
}

std::shared_ptr<const ServerTls> installed_server_tls() {
  Installed& all = installed();
  const std::lock_guard lock(all.mutex);
  return all.current;
}

void server_tls_session_ended(gnutls_session_t session) {
  // Locals are destroyed in reverse order, so being declared ahead of the lock makes this outlive
  // it. If this was the last share, the destructor's GnuTLS calls then run without holding up
  // other handshakes.
  std::shared_ptr<const ServerTls> released;  // freed outside the lock
  Installed& all = installed();
  const std::lock_guard lock(all.mutex);
  const auto found = all.presented.find(session);
  // A session that was never presented a certificate has no entry, for instance when its
  // connection closed before the callback ran.
  if (found == all.presented.end()) return;
  released = std::move(found->second);
  all.presented.erase(found);
}

int retrieve_server_certificate(gnutls_session_t session, const gnutls_datum_t* /*req_ca_rdn*/,
                                int /*nreqs*/, const gnutls_pk_algorithm_t* /*pk_algos*/,
                                int /*pk_algos_length*/, gnutls_pcert_st** pcert,
                                unsigned int* pcert_length, gnutls_privkey_t* pkey) {
  std::shared_ptr<const ServerTls> tls;
  {
    Installed& all = installed();
    const std::lock_guard lock(all.mutex);
    // Before the first install there is nothing to present, and a result other than 0 makes GnuTLS
    // fail the handshake.
    if (!all.current) return -1;
    tls = all.current;
    // Recorded under the same lock that read `current`, before GnuTLS gets any pointer, so a
    // reload right after cannot free the chain. If the callback runs again for the session, the
    // newer ServerTls takes the entry's place.
    all.presented[session] = tls;
  }
  // The lock is no longer held here; the local share and the entry in `presented` keep the object
  // alive.
  tls->prepare_session(session);
  tls->present(pcert, pcert_length, pkey);
  return 0;
}

}  // namespace curve_probe::exporter
