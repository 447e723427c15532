// The names a web configuration file gives TLS settings (versions, cipher suites, curves, client
// authentication), and what each stands for in GnuTLS's priority strings.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace curve_probe::exporter {

enum class TlsVersion { Tls10, Tls11, Tls12, Tls13 };

// What the server asks of a client's certificate.
enum class ClientAuth {
  NoClientCert,                // none asked for
  RequestClientCert,           // asked for, neither required nor checked
  RequireAnyClientCert,        // required, not checked against a CA
  VerifyClientCertIfGiven,     // asked for; one given must be signed by the client CA
  RequireAndVerifyClientCert,  // required and signed by the client CA
};

// A cipher suite as the file names it, and the GnuTLS keywords that allow it. A TLS 1.3 suite
// has no key exchange keyword: TLS 1.3 negotiates its key exchange by group.
struct CipherSuiteName {
  std::string_view name;
  std::string_view key_exchange;  // "ECDHE-RSA", "ECDHE-ECDSA", or "" for TLS 1.3
  std::string_view cipher;        // "AES-128-GCM", ...
  std::string_view mac;           // "AEAD" or "SHA1"
};

// An elliptic curve (a group) as the file names it, and its GnuTLS keyword.
struct CurveName {
  std::string_view name;
  std::string_view group;  // "GROUP-X25519", ...
};

// The names a file may give, in the order documented.
std::span<const CipherSuiteName> cipher_suite_names();
std::span<const CurveName> curve_names();

// The version named "TLS10".."TLS13"; nothing for another name.
std::optional<TlsVersion> tls_version_named(std::string_view name);
// "TLS10".."TLS13".
std::string_view name_of(TlsVersion version);
// GnuTLS's keyword for a version: "VERS-TLS1.0".."VERS-TLS1.3".
std::string_view priority_keyword(TlsVersion version);

std::optional<ClientAuth> client_auth_named(std::string_view name);
std::string_view name_of(ClientAuth auth);
// Whether a client's certificate is checked against client_ca_file (so that one is needed).
bool verifies_client(ClientAuth auth);

const CipherSuiteName* cipher_suite_named(std::string_view name);
const CurveName* curve_named(std::string_view name);

}  // namespace curve_probe::exporter
