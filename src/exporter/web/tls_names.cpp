// The TLS names of a web configuration file and their GnuTLS keywords.
#include "exporter/web/tls_names.hpp"

#include <array>

namespace curve_probe::exporter {
namespace {

// The suites a client may be offered: forward-secret key exchanges and authenticated or
// well-reviewed ciphers only. Suites without forward secrecy (TLS_RSA_*), RC4, 3DES and the
// CBC-SHA256 ones are not named here and so are refused.
constexpr std::array CIPHER_SUITES{
    CipherSuiteName{"TLS_AES_128_GCM_SHA256", "", "AES-128-GCM", "AEAD"},
    CipherSuiteName{"TLS_AES_256_GCM_SHA384", "", "AES-256-GCM", "AEAD"},
    CipherSuiteName{"TLS_CHACHA20_POLY1305_SHA256", "", "CHACHA20-POLY1305", "AEAD"},
    CipherSuiteName{"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA", "AES-128-CBC", "SHA1"},
    CipherSuiteName{"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA", "AES-256-CBC", "SHA1"},
    CipherSuiteName{"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA", "AES-128-CBC", "SHA1"},
    CipherSuiteName{"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA", "AES-256-CBC", "SHA1"},
    CipherSuiteName{"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA", "AES-128-GCM",
                    "AEAD"},
    CipherSuiteName{"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA", "AES-256-GCM",
                    "AEAD"},
    CipherSuiteName{"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA", "AES-128-GCM", "AEAD"},
    CipherSuiteName{"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA", "AES-256-GCM", "AEAD"},
    CipherSuiteName{"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA", "CHACHA20-POLY1305",
                    "AEAD"},
    CipherSuiteName{"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA",
                    "CHACHA20-POLY1305", "AEAD"},
};

// The second field is GnuTLS's group keyword, without the ":+" that tls_priorities puts before it.
// The order here carries no preference; that comes from curve_preferences.
constexpr std::array CURVES{
    CurveName{"CurveP256", "GROUP-SECP256R1"},
    CurveName{"CurveP384", "GROUP-SECP384R1"},
    CurveName{"CurveP521", "GROUP-SECP521R1"},
    CurveName{"X25519", "GROUP-X25519"},
};

// Ties a version to its name in the configuration file and to its keyword in a GnuTLS priority
// string.
struct VersionName {
  TlsVersion version;
  std::string_view name;
  std::string_view keyword;
};
// Must stay in the order of the TlsVersion values, with no gaps: name_of and priority_keyword use
// the value as an index, so a swapped row would silently enable another version.
constexpr std::array VERSIONS{
    VersionName{TlsVersion::Tls10, "TLS10", "VERS-TLS1.0"},
    VersionName{TlsVersion::Tls11, "TLS11", "VERS-TLS1.1"},
    VersionName{TlsVersion::Tls12, "TLS12", "VERS-TLS1.2"},
    VersionName{TlsVersion::Tls13, "TLS13", "VERS-TLS1.3"},
};

struct ClientAuthName {
  ClientAuth auth;
  std::string_view name;
};
// Also indexed by enum value, in name_of(ClientAuth), so a new mode must take the same position
// here as in the enum.
constexpr std::array CLIENT_AUTHS{
    ClientAuthName{ClientAuth::NoClientCert, "NoClientCert"},
    ClientAuthName{ClientAuth::RequestClientCert, "RequestClientCert"},
    ClientAuthName{ClientAuth::RequireAnyClientCert, "RequireAnyClientCert"},
    ClientAuthName{ClientAuth::VerifyClientCertIfGiven, "VerifyClientCertIfGiven"},
    ClientAuthName{ClientAuth::RequireAndVerifyClientCert, "RequireAndVerifyClientCert"},
};

}  // namespace

// The spans view constant tables that last as long as the program, so callers may keep them.
std::span<const CipherSuiteName> cipher_suite_names() { return CIPHER_SUITES; }
std::span<const CurveName> curve_names() { return CURVES; }

// Compares exactly, case included: "TLS12" gives Tls12, while "tls12" or "TLS1.2" gives nothing.
std::optional<TlsVersion> tls_version_named(std::string_view name) {
  for (const VersionName& entry : VERSIONS) {
    if (entry.name == name) return entry.version;
  }
  return std::nullopt;
}

// at() throws std::out_of_range for a value outside the table instead of reading past its end.
std::string_view name_of(TlsVersion version) {
  return VERSIONS.at(static_cast<std::size_t>(version)).name;
}

// Gives the bare keyword, such as "VERS-TLS1.2" for Tls12; tls_priorities calls it for each
// version from the highest to the lowest.
std::string_view priority_keyword(TlsVersion version) {
  return VERSIONS.at(static_cast<std::size_t>(version)).keyword;
}

// An unknown name gives nothing rather than a default mode, so the caller has to decide what a
// misspelt name means.
std::optional<ClientAuth> client_auth_named(std::string_view name) {
  for (const ClientAuthName& entry : CLIENT_AUTHS) {
    if (entry.name == name) return entry.auth;
  }
  return std::nullopt;
}

std::string_view name_of(ClientAuth auth) {
  return CLIENT_AUTHS.at(static_cast<std::size_t>(auth)).name;
}

// Tells whether a certificate that was given must be signed by the client CA, not whether one must
// be given: RequireAnyClientCert is false here. Both prepare_session and verify_client rely on it,
// which keeps them in agreement.
bool verifies_client(ClientAuth auth) {
  return auth == ClientAuth::VerifyClientCertIfGiven ||
         auth == ClientAuth::RequireAndVerifyClientCert;
}

const CipherSuiteName* cipher_suite_named(std::string_view name) {
  // Iterates by reference because the address is returned: it must be that of the table's entry,
  // not of a loop copy. The pointer stays valid for the life of the program.
  for (const CipherSuiteName& suite : CIPHER_SUITES) {
    if (suite.name == name) return &suite;
  }
  return nullptr;
}

// Works as cipher_suite_named does: an exact match gives a lasting pointer into the table, and
// null means the name is not supported.
const CurveName* curve_named(std::string_view name) {
  for (const CurveName& curve : CURVES) {
    if (curve.name == name) return &curve;
  }
  return nullptr;
}

}  // namespace curve_probe::exporter
