// TLS for the exporter's listening socket as GnuTLS takes it: the priority string of a
// tls_server_config, and the certificate, key and client CA it names, read and checked at load.
// A server hands GnuTLS the certificate through retrieve_server_certificate, so that a new
// ServerTls installed while it runs (SIGHUP) serves every handshake after.
#pragma once

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "errors/result.hpp"
#include "exporter/web/file_reading.hpp"
#include "exporter/web/web_config.hpp"

namespace curve_probe::exporter {

// GnuTLS's priority string for `tls`: its versions from min_version to max_version, its cipher
// suites (as key exchanges, ciphers and MACs; the ciphers named bound TLS 1.3's too) and curves
// when it names any, the server's order when prefer_server_cipher_suites holds.
std::string tls_priorities(const TlsServerConfig& tls);

// Why ServerTls::load refused: the file at fault, and what is wrong with it.
struct ServerTlsError {
  std::string_view key;  // "cert_file", "key_file" or "client_ca_file"; empty: the TLS settings
  std::filesystem::path file;
  std::string message;

  // "cert_file "/etc/cp/server.crt": holds no PEM certificate", or the message alone for the
  // settings; without the configuration file's name, which the caller adds.
  std::string text() const;
};

class ServerTls {
 public:
  // Reads the certificate chain, the key and the client CA that `tls` names. A file that cannot
  // be read, holds no PEM certificate or key, a key that is encrypted or does not belong to the
  // certificate, a CA file without a certificate: the error names the key and the file. With
  // `deadline`, the files are read within it.
  static Result<std::shared_ptr<const ServerTls>, ServerTlsError> load(
      const TlsServerConfig& tls, const ReadDeadline* deadline = nullptr);

  ~ServerTls();
  ServerTls(const ServerTls&) = delete;
  ServerTls& operator=(const ServerTls&) = delete;

  const std::string& priorities() const { return priorities_; }
  ClientAuth client_auth() const { return client_auth_; }

  // Sets what `session` asks of the client's certificate, and its check when the certificate
  // comes (against the ServerTls installed at that moment).
  void prepare_session(gnutls_session_t session) const;

  // 0 when the client's certificate in `session` is as client_auth_type wants it: signed by the
  // client CA for a client's use (or absent where that is allowed); -1 otherwise.
  int verify_client(gnutls_session_t session) const;

  // The certificate chain and key, as GnuTLS's certificate callback returns them. They live as
  // long as this object.
  void present(gnutls_pcert_st** chain, unsigned int* chain_length, gnutls_privkey_t* key) const;

 private:
  ServerTls() = default;

  std::string priorities_;
  ClientAuth client_auth_ = ClientAuth::NoClientCert;
  std::vector<gnutls_pcert_st> chain_;
  gnutls_privkey_t key_ = nullptr;
  gnutls_x509_trust_list_t client_cas_ = nullptr;
};

// Makes `tls` the one that retrieve_server_certificate presents from now on. One replaced stays
// alive for as long as a session it was presented to does: GnuTLS reads its certificate and key
// as long as the connection lasts.
void install_server_tls(std::shared_ptr<const ServerTls> tls);
// The one installed last; nothing before the first install.
std::shared_ptr<const ServerTls> installed_server_tls();
// Lets go of what was presented to `session`, whose connection has closed (HttpTls's
// session_ended).
void server_tls_session_ended(gnutls_session_t session);

// GnuTLS's certificate callback (gnutls_certificate_retrieve_function2) over the installed
// ServerTls: prepares the session and presents the certificate; -1 when none is installed.
int retrieve_server_certificate(gnutls_session_t session, const gnutls_datum_t* req_ca_rdn,
                                int nreqs, const gnutls_pk_algorithm_t* pk_algos,
                                int pk_algos_length, gnutls_pcert_st** pcert,
                                unsigned int* pcert_length, gnutls_privkey_t* pkey);

}  // namespace curve_probe::exporter
