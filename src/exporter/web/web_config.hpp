// The exporter's web configuration file (--web.config.file), in the YAML format that Prometheus
// exporters share: TLS for the listening socket, the users basic authentication lets in, and
// extra response headers. What the exporter cannot honour exactly is refused, never ignored.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/result.hpp"
#include "exporter/web/tls_names.hpp"

namespace curve_probe::exporter {

// tls_server_config: the server's certificate and key, and what it asks of clients.
struct TlsServerConfig {
  std::filesystem::path cert_file;  // relative paths taken from the configuration file's folder
  std::filesystem::path key_file;
  ClientAuth client_auth = ClientAuth::NoClientCert;
  std::optional<std::filesystem::path> client_ca_file;
  TlsVersion min_version = TlsVersion::Tls12;
  TlsVersion max_version = TlsVersion::Tls13;
  std::vector<const CipherSuiteName*> cipher_suites;  // empty: GnuTLS's defaults
  bool prefer_server_cipher_suites = true;
  std::vector<const CurveName*> curve_preferences;  // empty: GnuTLS's defaults
};

// A header added to every answer (http_server_config.headers), with its name as HTTP spells it.
struct ResponseHeader {
  std::string name;
  std::string value;
};

// A user of basic_auth_users and the bcrypt hash of their password.
struct BasicAuthUser {
  std::string name;
  std::string hash;
};

struct WebConfig {
  std::optional<TlsServerConfig> tls;  // nothing: plain HTTP
  std::vector<ResponseHeader> headers;
  std::vector<BasicAuthUser> users;  // sorted by name; empty: no authentication
};

// Why a web configuration file was refused.
struct WebConfigError {
  std::string file_name;  // as the operator named it
  std::size_t line = 0;   // from 1; 0 when the fault is the file's as a whole
  std::string message;    // what is wrong, without the place

  // "web.yml:7: " + message, or "web.yml: " + message.
  std::string text() const;
};

// The most the headers of http_server_config may come to, each as "Name: value" and a line break:
// an answer's head must fit in what the HTTP server keeps for a connection.
inline constexpr std::size_t MAX_HEADER_BYTES = std::size_t{16} << 10U;

// The most a web configuration file may hold.
inline constexpr std::size_t MAX_WEB_CONFIG_BYTES = std::size_t{1} << 20U;

// Reads `text`, one YAML document, as a web configuration: no file is opened. Relative paths in
// it are taken from `folder`. The first fault refuses the whole file: YAML that does not parse,
// more than one document, a key the format does not have or one given twice, a value of the
// wrong kind, a version, client authentication, cipher suite or curve it does not name, a
// certificate without its key or the other way round, client authentication that checks
// certificates without client_ca_file (or a client_ca_file nothing uses), a header that cannot be
// set or a value that is not allowed for it, headers beyond MAX_HEADER_BYTES, lists and mappings
// nested deeper than 64 levels, a user name that is empty or holds ':', a password
// hash that is not bcrypt ($2a$, $2b$, $2y$). Keys of the format this exporter does not
// implement (inline certificates, client_allowed_sans, rate_limit) are refused as such.
Result<WebConfig, WebConfigError> parse_web_config(std::string_view file_name,
                                                   std::string_view text,
                                                   const std::filesystem::path& folder);

// The cost of `hash` when it has the form of a bcrypt hash: "$2a$", "$2b$" or "$2y$" (a bcrypt
// libcrypt takes, as crypt_checksalt judges it), a cost from 04 to 31, "$", and 53 characters of
// bcrypt's base64 alphabet; nothing otherwise.
std::optional<int> bcrypt_cost(std::string_view hash);
bool is_bcrypt_hash(std::string_view hash);

}  // namespace curve_probe::exporter
