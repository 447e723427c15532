// The web configuration file's reader: what a good file gives, and the one diagnostic, with its
// line, that each kind of bad file gets.
#include "exporter/web/web_config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace curve_probe::exporter {
namespace {

// 60 characters of bcrypt's form; never checked against a password here.
constexpr std::string_view HASH = "$2b$04$abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0";

// Lets the tables write HASH where a hash belongs. The search starts from the beginning after each
// replacement and still ends, because the hash does not contain the word "HASH" itself. It holds
// no line break either, so the line numbers expected in the messages stay right.
std::string with_hash(std::string text) {
  for (std::size_t at = text.find("HASH"); at != std::string::npos; at = text.find("HASH")) {
    text.replace(at, 4, HASH);
  }
  return text;
}

// The first argument is the name that messages begin with, the last the folder that relative paths
// start from. Only the text is parsed: the certificates and keys named in it need not exist, and a
// missing one is no fault here.
Result<WebConfig, WebConfigError> parse(std::string_view text) {
  return parse_web_config("web.yml", with_hash(std::string(text)), "/etc/cp");
}

// One file with every section, read back field by field. It mixes the forms a user may write:
// relative and absolute paths, a plain and a quoted hash, a header in lower case, a repeated curve
// and a blank header value.
TEST(WebConfig, ReadsEverySettingOfAFullFile) {
  const auto config = parse(
      "tls_server_config:\n"
      "  cert_file: server.crt\n"
      "  key_file: /keys/server.key\n"
      "  client_auth_type: RequireAndVerifyClientCert\n"
      "  client_ca_file: ca/clients.pem\n"
      "  min_version: TLS13\n"
      "  max_version: TLS13\n"
      "  cipher_suites: [TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256, TLS_AES_256_GCM_SHA384]\n"
      "  prefer_server_cipher_suites: false\n"
      "  curve_preferences: [X25519, CurveP256, X25519]\n"
      "http_server_config:\n"
      "  http2: true\n"
      "  headers:\n"
      "    x-frame-options: SAMEORIGIN\n"
      "    Strict-Transport-Security: max-age=31536000\n"
      "    Content-Security-Policy: ''\n"
      "basic_auth_users:\n"
      "  zoe: HASH\n"
      "  prometheus: 'HASH'\n");
  // ASSERT, since everything after it reads the value, which exists only when parsing succeeded.
  ASSERT_TRUE(config) << config.error().text();
  const WebConfig& web = config.value();
  ASSERT_TRUE(web.tls);
  const TlsServerConfig& tls = *web.tls;
  // The relative "server.crt" is joined to the folder, while the absolute "/keys/server.key" below
  // is kept as it stands. The client CA shows that a relative path may have folders of its own.
  EXPECT_EQ(tls.cert_file, "/etc/cp/server.crt");
  EXPECT_EQ(tls.key_file, "/keys/server.key");
  EXPECT_EQ(tls.client_auth, ClientAuth::RequireAndVerifyClientCert);
  EXPECT_EQ(tls.client_ca_file, "/etc/cp/ca/clients.pem");
  // Equal bounds are allowed: only a minimum above the maximum is refused.
  EXPECT_EQ(tls.min_version, TlsVersion::Tls13);
  EXPECT_EQ(tls.max_version, TlsVersion::Tls13);
  // The order of the file is kept, and suites of TLS 1.2 and TLS 1.3 may stand in one list. Each
  // entry points to a known suite that also carries GnuTLS's name for the cipher, here
  // "AES-256-GCM" for the second.
  ASSERT_EQ(tls.cipher_suites.size(), 2U);
  EXPECT_EQ(tls.cipher_suites[0]->name, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256");
  EXPECT_EQ(tls.cipher_suites[1]->cipher, "AES-256-GCM");
  EXPECT_FALSE(tls.prefer_server_cipher_suites);
  ASSERT_EQ(tls.curve_preferences.size(), 2U);  // in order, the repeat dropped
  EXPECT_EQ(tls.curve_preferences[0]->group, "GROUP-X25519");
  EXPECT_EQ(tls.curve_preferences[1]->group, "GROUP-SECP256R1");
  // Names as HTTP spells them; a blank value is not sent.
  ASSERT_EQ(web.headers.size(), 2U);
  // Written as x-frame-options in the file. Only the name is brought to its usual spelling; the
  // value SAMEORIGIN is kept in its capitals.
  EXPECT_EQ(web.headers[0].name, "X-Frame-Options");
  EXPECT_EQ(web.headers[0].value, "SAMEORIGIN");
  EXPECT_EQ(web.headers[1].name, "Strict-Transport-Security");
  ASSERT_EQ(web.users.size(), 2U);  // sorted by name
  // The file has zoe before prometheus, so this order comes from sorting and not from reading.
  EXPECT_EQ(web.users[0].name, "prometheus");
  EXPECT_EQ(web.users[1].name, "zoe");
  EXPECT_EQ(web.users[1].hash, HASH);
}

// Files that set little or nothing are good files: an empty one, one with just a comment, one with
// just a document marker. A section with no value counts as absent for http_server_config and
// basic_auth_users, but not for tls_server_config, which is refused without its two files.
TEST(WebConfig, TakesTheDefaultsOfWhatIsLeftOut) {
  constexpr struct {
    std::string_view text;
    bool tls;
    // The number of users read. The last case has one whose name holds a space, which is allowed
    // when the name is quoted.
    std::size_t users;
  } CASES[] = {
      {"", false, 0},
      {"# nothing set\n", false, 0},
      {"---\n", false, 0},
      {"basic_auth_users:\nhttp_server_config:\n  headers:\n", false, 0},
      {"basic_auth_users: {}\n", false, 0},
      {"tls_server_config: {cert_file: a.crt, key_file: a.key}\n", true, 0},
      {"basic_auth_users:\n  \"a user\": HASH\n", false, 1},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.text);
    const auto config = parse(c.text);
    ASSERT_TRUE(config) << config.error().text();
    EXPECT_EQ(config.value().tls.has_value(), c.tls);
    EXPECT_EQ(config.value().users.size(), c.users);
    // Of these cases only the one with a certificate and a key gets here. What it leaves out must
    // come out as TLS 1.2 to 1.3, no client certificate, no limit on the suites and the server's
    // order first.
    if (config.value().tls) {
      const TlsServerConfig& tls = *config.value().tls;
      EXPECT_EQ(tls.client_auth, ClientAuth::NoClientCert);
      EXPECT_EQ(tls.min_version, TlsVersion::Tls12);
      EXPECT_EQ(tls.max_version, TlsVersion::Tls13);
      EXPECT_TRUE(tls.cipher_suites.empty());
      EXPECT_TRUE(tls.prefer_server_cipher_suites);
    }
  }
}

// Each text has one fault, and the reader must name it with the line it is on. The groups follow
// the sections of the file. Where a text is wrong in its form, the message says what was found and
// what was wanted, as in "is a list, not a single value"; where a name is wrong, it lists the
// names that would do. A key left without a value and a key with the empty value '' are told
// apart.
TEST(WebConfig, RefusesEachFaultWithItsLine) {
  constexpr struct {
    std::string_view text;
    // The refused pair of suites shows a limit of GnuTLS, whose priorities list key exchanges and
    // ciphers apart. ECDHE_RSA with AES-128-GCM and ECDHE_ECDSA with ChaCha20 would allow both key
    // exchanges with both ciphers, and so ECDHE_ECDSA with AES-128-GCM too, which the file does
    // not name. The reader refuses the list and does not widen it silently. Likewise, a list with
    // TLS 1.3 suites alone would leave nothing to offer when TLS12 is the maximum.
    std::string_view error;
  } CASES[] = {
      // The document as a whole.
      {"tls_server_config: [\n", "web.yml:2: not YAML: end of sequence flow not found"},
      {"a: 1\n---\nb: 2\n", "web.yml:2: the file holds more than one YAML document"},
      {"just words\n", "web.yml:1: the file is a single value, not a mapping of settings"},
      {"- tls_server_config\n", "web.yml:1: the file is a list, not a mapping of settings"},
      {"basic_auth_users: {}\nbasic_auth_users: {}\n",
       "web.yml:2: \"basic_auth_users\" is given twice in the file"},
      {"tls_config:\n  cert_file: a\n", "web.yml:1: unknown key \"tls_config\""},
      {"[a]: 1\n", "web.yml:1: a key of the file is a list, not a name"},
      {"rate_limit: {interval: 1s, burst: 20}\n",
       "web.yml:1: rate_limit is not supported: --max-probes bounds the probes at once"},
      // tls_server_config.
      {"tls_server_config:\n", "web.yml:1: tls_server_config needs cert_file and key_file"},
      {"tls_server_config: {}\n", "web.yml:1: tls_server_config needs cert_file and key_file"},
      {"tls_server_config: on\n", "web.yml:1: tls_server_config is a single value, not a mapping"},
      {"tls_server_config:\n  cert_file: a.crt\n",
       "web.yml:2: cert_file is given without key_file"},
      {"tls_server_config:\n  key_file: a.key\n", "web.yml:2: key_file is given without cert_file"},
      {"tls_server_config:\n  cert_file:\n  key_file: a.key\n",
       "web.yml:2: cert_file has no value"},
      {"tls_server_config:\n  cert_file: ''\n  key_file: a.key\n", "web.yml:2: cert_file is empty"},
      {"tls_server_config:\n  cert_file: [a, b]\n  key_file: a.key\n",
       "web.yml:2: cert_file is a list, not a single value"},
      {"tls_server_config:\n  cert_file: a\n  key_file: b\n  cert_file: c\n",
       "web.yml:4: \"cert_file\" is given twice in tls_server_config"},
      {"tls_server_config:\n  cert_file: a\n  key_file: b\n  ca_file: c\n",
       "web.yml:4: unknown key \"ca_file\" in tls_server_config"},
      {"tls_server_config:\n  cert: |\n    -----BEGIN CERTIFICATE-----\n",
       "web.yml:2: an inline cert is not supported: give cert_file, the path of a PEM file"},
      {"tls_server_config:\n  cert_file: a\n  key_file: b\n  client_allowed_sans: [x]\n",
       "web.yml:4: client_allowed_sans is not supported: give client_ca_file a CA that signs only "
       "the clients to let in"},
      {"tls_server_config:\n  cert_file: a\n  key_file: b\n  min_version: TLS1.2\n",
       "web.yml:4: min_version is \"TLS1.2\", not TLS10, TLS11, TLS12 or TLS13"},
      {"tls_server_config:\n  cert_file: a\n  key_file: b\n  max_version: TLS11\n",
       "web.yml:1: min_version TLS12 is above max_version TLS11"},
      {"tls_server_config:\n  cert_file: a\n  key_file: b\n  client_auth_type: Required\n",
       "web.yml:4: client_auth_type is \"Required\", not NoClientCert, RequestClientCert, "
       "RequireAnyClientCert, VerifyClientCertIfGiven or RequireAndVerifyClientCert"},
      {"tls_server_config:\n  cert_file: a\n  key_file: b\n"
       "  client_auth_type: RequireAndVerifyClientCert\n",
       "web.yml:4: client_auth_type RequireAndVerifyClientCert needs client_ca_file, the CA that "
       "signs the clients' certificates"},
      {"tls_server_config:\n  cert_file: a\n  key_file: b\n"
       "  client_auth_type: VerifyClientCertIfGiven\n",
       "web.yml:4: client_auth_type VerifyClientCertIfGiven needs client_ca_file, the CA that "
       "signs the clients' certificates"},
      {"tls_server_config:\n  cert_file: a\n  key_file: b\n  client_ca_file: ca.pem\n",
       "web.yml:4: client_ca_file is given but client_auth_type is NoClientCert: no client "
       "certificate would be asked for"},
      {"tls_server_config:\n  cert_file: a\n  key_file: b\n  prefer_server_cipher_suites: yes\n",
       "web.yml:4: prefer_server_cipher_suites is \"yes\", not true or false"},
      {"tls_server_config:\n  cert_file: a\n  key_file: b\n  cipher_suites:\n"
       "    - TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256\n    - TLS_RSA_WITH_AES_128_CBC_SHA\n",
       "web.yml:6: cipher_suites: \"TLS_RSA_WITH_AES_128_CBC_SHA\" is not one of "
       "TLS_AES_128_GCM_SHA256, "},
      {"tls_server_config:\n  cert_file: a\n  key_file: b\n  cipher_suites: "
       "TLS_AES_128_GCM_SHA256\n",
       "web.yml:4: cipher_suites is a single value, not a list"},
      {"tls_server_config:\n  cert_file: a\n  key_file: b\n  cipher_suites: [[x]]\n",
       "web.yml:4: an item of cipher_suites is a list, not a single value"},
      {"tls_server_config:\n  cert_file: a\n  key_file: b\n  cipher_suites:\n"
       "    - TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256\n"
       "    - TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256\n",
       "web.yml:5: cipher_suites cannot be allowed without "
       "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256 too: GnuTLS allows each key exchange with every "
       "cipher listed"},
      {"tls_server_config:\n  cert_file: a\n  key_file: b\n  max_version: TLS12\n"
       "  cipher_suites: [TLS_AES_128_GCM_SHA256]\n",
       "web.yml:5: cipher_suites names only TLS 1.3 suites, but max_version is TLS12"},
      {"tls_server_config:\n  cert_file: a\n  key_file: b\n  curve_preferences: [P256]\n",
       "web.yml:4: curve_preferences: \"P256\" is not one of CurveP256, CurveP384, CurveP521 or "
       "X25519"},
      // http_server_config.
      {"http_server_config: [headers]\n", "web.yml:1: http_server_config is a list, not a mapping"},
      {"http_server_config:\n  http2: maybe\n", "web.yml:2: http2 is \"maybe\", not true or false"},
      {"http_server_config:\n  timeout: 5\n",
       "web.yml:2: unknown key \"timeout\" in http_server_config"},
      {"http_server_config:\n  headers:\n    Content-Type: text/html\n",
       "web.yml:3: the header \"Content-Type\" cannot be set: only Content-Security-Policy, "
       "X-Frame-Options, X-Content-Type-Options, X-XSS-Protection and Strict-Transport-Security "
       "can"},
      {"http_server_config:\n  headers:\n    WWW-Authenticate: Basic\n",
       "web.yml:3: the header \"WWW-Authenticate\" cannot be set: only Content-Security-Policy, "
       "X-Frame-Options, X-Content-Type-Options, X-XSS-Protection and Strict-Transport-Security "
       "can"},
      {"http_server_config:\n  headers:\n    X-Frame-Options: allow-from x\n",
       "web.yml:3: X-Frame-Options is \"allow-from x\", not deny or sameorigin"},
      {"http_server_config:\n  headers:\n    X-Content-Type-Options: sniff\n",
       "web.yml:3: X-Content-Type-Options is \"sniff\", not nosniff"},
      {"http_server_config:\n  headers:\n    X-XSS-Protection: \"1\\r\\nSet-Cookie: a=b\"\n",
       "web.yml:3: the value of X-XSS-Protection holds a character a header cannot carry: "
       "\"1\\r\\nSet-Cookie: a=b\""},
      {"http_server_config:\n  headers:\n    x-frame-options: deny\n    X-Frame-Options: deny\n",
       "web.yml:4: the header X-Frame-Options is given twice"},
      // basic_auth_users.
      {"basic_auth_users: [prometheus]\n", "web.yml:1: basic_auth_users is a list, not a mapping"},
      {"basic_auth_users:\n  prometheus: hunter2\n",
       "web.yml:2: the password hash of \"prometheus\" is not a bcrypt hash ($2a$, $2b$ or $2y$, a "
       "cost from 04 to 31, 53 characters of salt and hash)"},
      {"basic_auth_users:\n  prometheus:\n",
       "web.yml:2: the user \"prometheus\" has no password hash"},
      {"basic_auth_users:\n  prometheus: {hash: x}\n",
       "web.yml:2: the password hash of \"prometheus\" is a mapping, not a bcrypt hash"},
      {"basic_auth_users:\n  \"a:b\": HASH\n",
       "web.yml:2: the user name \"a:b\" holds ':', which basic authentication cannot send"},
      {"basic_auth_users:\n  \"\": HASH\n", "web.yml:2: basic_auth_users has a user with no name"},
      {"basic_auth_users:\n  a: HASH\n  a: HASH\n",
       "web.yml:3: \"a\" is given twice in basic_auth_users"},
  };
  // Names are compared as their protocols see them. x-frame-options and X-Frame-Options are one
  // header, so the second counts as a repeat. A user name may not hold a colon, since basic
  // authentication sends name and password joined by one and the first colon ends the name. A line
  // break in a header's value would start another header, and the message shows it escaped, so
  // that the message itself stays on one line.
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.text);
    const auto config = parse(c.text);
    // Stops the test at the first text that is wrongly accepted, because there would be no error
    // to compare.
    ASSERT_FALSE(config);
    // A long list of names is checked by its start.
    EXPECT_EQ(config.error().text().substr(0, c.error.size()), c.error);
    // A text that ends in ", " breaks off within a list of names, so only its start can be
    // compared. Any other must match to the last character, or words added at the end of a message
    // would go unnoticed.
    if (!c.error.ends_with(", ")) {
      EXPECT_EQ(config.error().text(), c.error);
    }
  }
}

// Two bounds are tested: 64 levels of nesting and 16 KiB for the headers together. In both cases
// the message must still give the line, however large the text is.
TEST(WebConfig, RefusesWhatIsTooDeepOrTooLargeToServeAndSaysWhere) {
  const std::string csp = "http_server_config:\n  headers:\n    Content-Security-Policy: ";
  // What is left for the value once the name, ": " and the line end are counted. They take 23 + 2
  // + 2 = 27 bytes, so 16384 - 27 = 16357 remain. A value of that size is accepted, and one of
  // 16358, the number in the expected message, is refused.
  const std::size_t room =
      MAX_HEADER_BYTES - std::string_view("Content-Security-Policy: \r\n").size();
  const struct {
    std::string text;
    std::string error;  // empty: read
  } CASES[] = {
      {"a:\n  b: " + std::string(10'000, '['),
       "web.yml:2: lists and mappings are nested deeper than 64 levels"},
      {"x:\n" +
           [] {
             std::string dashes;
             // In YAML each "- " opens a list within the one before, so a single line without a
             // bracket goes 200 levels deep. The bound has to hold for this form as well as for
             // the bracketed one.
             for (int i = 0; i < 200; ++i) dashes += "- ";
             return dashes;
           }() +
           "a\n",
       "web.yml:2: lists and mappings are nested deeper than 64 levels"},
      {csp + std::string(room, 'a') + "\n", ""},
      {csp + std::string(room + 1, 'a') + "\n",
       "web.yml:3: the headers come to more than 16 KiB with Content-Security-Policy (16358 "
       "bytes), more than an answer has room for"},
      {csp + std::string(66'000, 'a') + "\n    X-Frame-Options: deny\n",
       "web.yml:3: the headers come to more than 16 KiB with Content-Security-Policy (66000 "
       "bytes), more than an answer has room for"},
  };
  for (const auto& c : CASES) {
    // Cut to 80 characters, since these texts run to tens of thousands.
    SCOPED_TRACE(c.text.substr(0, 80));
    const auto config = parse(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(config) << config.error().text();
    } else {
      ASSERT_FALSE(config);
      // Compared as a whole: each message here is short, because it gives the size of a value and
      // not the value.
      EXPECT_EQ(config.error().text(), c.error);
    }
  }
}

// The form is a prefix, a cost of two digits and 53 characters, so "$2b$04$" and the rest make 7 +
// 53 = 60. Nothing is computed: a text passes on its form alone.
TEST(WebConfig, KnowsBcryptHashesFromOtherText) {
  constexpr struct {
    std::string_view hash;
    // Both ends of the cost are covered, 04 and 31 accepted, 03 and 32 refused, and so is "1a",
    // which is no number. The last 53 characters may be letters, digits, '.' and '/', hence "./"
    // passes and '+' does not.
    bool bcrypt;
  } CASES[] = {
      {HASH, true},
      {"$2a$10$abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0", true},
      {"$2y$31$./cdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0", true},
      {"$2x$10$abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0", false},  // the flawed one
      {"$2b$03$abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0", false},  // cost too low
      {"$2b$32$abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0", false},
      {"$2b$1a$abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0", false},
      {"$2b$10$abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", false},  // one short
      {"$2b$10$abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+", false},
      {"$6$salt$hashhashhashhashhashhashhashhashhashhashhashhashhashhas", false},
      {"", false},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.hash);
    // The argument is a string_view, so the check has to go by its length and cannot count on a
    // terminating zero. The empty text is refused like any other that is too short.
    EXPECT_EQ(is_bcrypt_hash(c.hash), c.bcrypt);
  }
}

}  // namespace
}  // namespace curve_probe::exporter
