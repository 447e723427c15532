// The TLS settings as GnuTLS serves them: real handshakes over a socket pair between a client
// session and a server session set up as the HTTP server sets up its own (the priorities of the
// installed ServerTls, its certificate through retrieve_server_certificate), with certificates
// from a throw-away PKI.
#include "exporter/web/server_tls.hpp"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "test_pki.hpp"

namespace curve_probe::exporter {
namespace {

using curve_probe::testing::TestPki;

// Built by the first test that asks for it and kept until the process ends, so the tests of this
// file share one set of certificates and one folder. The files that a test adds to the folder stay
// there for the tests after it.
const TestPki& pki() {
  static const TestPki made;
  return made;
}

// Only the two paths are set: "other-server" gives other-server.crt and other-server.key. The rest
// keeps its defaults, and each test changes just the setting it is about.
TlsServerConfig config_for(std::string_view server = "server") {
  TlsServerConfig tls;
  tls.cert_file = pki().file(std::string(server) + ".crt");
  tls.key_file = pki().file(std::string(server) + ".key");
  return tls;
}

// gtest's ASSERT macros need a function that returns void, so a refusal is recorded with EXPECT
// and a null pointer is handed back. The error text is read only when the expectation fails, that
// is, when there is an error to read.
std::shared_ptr<const ServerTls> load(const TlsServerConfig& tls) {
  auto loaded = ServerTls::load(tls);
  EXPECT_TRUE(loaded) << loaded.error().text();
  return loaded ? loaded.value() : nullptr;
}

// Tests fill this by position, as in shake({"NORMAL", "other-ca", ""}), so the order of the fields
// matters. With shake({}) the client offers GnuTLS's usual settings, trusts "ca" and holds no
// certificate.
struct Client {
  std::string priorities = "NORMAL";
  std::string trusted_ca = "ca";  // the CA the client checks the server's certificate with
  std::string certificate;        // "client", "other-client", ...; empty: none
};

// Both threads of shake() write into one of these, but to different members: the server thread to
// `server` alone, the caller's thread to the others. It is whole only once the server thread has
// been joined.
struct Handshake {
  int server = 0;  // gnutls_handshake's result on each side
  int client = 0;
  gnutls_cipher_algorithm_t cipher = GNUTLS_CIPHER_UNKNOWN;
  std::string server_name;  // the CN of the certificate the client was shown
};

// One handshake against the installed ServerTls. In TLS 1.3 the client's own handshake ends
// before the server has judged its certificate, so the server's result is the verdict.
Handshake shake(const Client& client) {
  // fds[0] is the server's end and fds[1] the client's.
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  Handshake result;
  // Each side blocks while it waits for the other's messages, so the two handshakes cannot run one
  // after the other on one thread. The lambda holds references to `fds` and `result`, which
  // outlive it because shake() joins the thread before it returns.
  std::thread server([&] {
    gnutls_certificate_credentials_t credentials = nullptr;
    gnutls_certificate_allocate_credentials(&credentials);
    // GnuTLS calls this during the handshake, so the certificate is chosen then and not when the
    // session is set up. Neither a request for a client certificate nor a trusted CA is set on
    // this side, so the client_auth cases rest on what this callback does.
    gnutls_certificate_set_retrieve_function2(credentials, retrieve_server_certificate);
    gnutls_session_t session = nullptr;
    gnutls_init(&session, GNUTLS_SERVER);
    // The pointer from c_str() needs its ServerTls alive: the temporary shared_ptr holds it until
    // the end of this statement, by which time GnuTLS has parsed the string. A ServerTls must be
    // installed before shake() is called, or this dereferences null.
    gnutls_priority_set_direct(session, installed_server_tls()->priorities().c_str(), nullptr);
    gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials);
    gnutls_transport_set_int(session, fds[0]);
    // Ten seconds bound the handshake, so a peer that falls silent ends in an error and not in a
    // test that hangs.
    gnutls_handshake_set_timeout(session, 10'000);
    int code = 0;
    // A negative code that is not fatal, such as an interrupted read or a warning alert, means
    // that the handshake is to be called again. The loop ends with 0 for success or with a fatal
    // code.
    do {
      code = gnutls_handshake(session);
    } while (code < 0 && gnutls_error_is_fatal(code) == 0);
    result.server = code;
    ::shutdown(fds[0], SHUT_RDWR);  // a client still waiting learns the end at once
    gnutls_deinit(session);
    gnutls_certificate_free_credentials(credentials);
  });

  gnutls_certificate_credentials_t credentials = nullptr;
  gnutls_certificate_allocate_credentials(&credentials);
  // This is the only CA the client trusts, so a server certificate signed by another one ends the
  // client's handshake with an error.
  gnutls_certificate_set_x509_trust_file(
      credentials, pki().file(client.trusted_ca + ".crt").c_str(), GNUTLS_X509_FMT_PEM);
  // A client with no certificate still answers a server that asks for one, with an empty list. It
  // is then for the server to accept that or not.
  if (!client.certificate.empty()) {
    EXPECT_EQ(gnutls_certificate_set_x509_key_file(
                  credentials, pki().file(client.certificate + ".crt").c_str(),
                  pki().file(client.certificate + ".key").c_str(), GNUTLS_X509_FMT_PEM),
              0);
  }
  gnutls_session_t session = nullptr;
  gnutls_init(&session, GNUTLS_CLIENT);
  EXPECT_EQ(gnutls_priority_set_direct(session, client.priorities.c_str(), nullptr), 0);
  gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials);
  // Makes the check of chain and host name part of the handshake, so a certificate that fails it
  // shows as a nonzero `client` result. The server certificates of the PKI must therefore be valid
  // for "localhost".
  gnutls_session_set_verify_cert(session, "localhost", 0);
  gnutls_transport_set_int(session, fds[1]);
  gnutls_handshake_set_timeout(session, 10'000);
  int code = 0;
  do {
    code = gnutls_handshake(session);
  } while (code < 0 && gnutls_error_is_fatal(code) == 0);
  result.client = code;
  // After a failed handshake there is nothing agreed to read, so `cipher` stays
  // GNUTLS_CIPHER_UNKNOWN and `server_name` stays empty.
  if (code == 0) {
    result.cipher = gnutls_cipher_get(session);
    unsigned int count = 0;
    // The list belongs to the session and must be read before gnutls_deinit. Its first entry is
    // the server's own certificate, in DER form.
    const gnutls_datum_t* peers = gnutls_certificate_get_peers(session, &count);
    gnutls_x509_crt_t crt = nullptr;
    gnutls_x509_crt_init(&crt);
    if (count > 0 && gnutls_x509_crt_import(crt, &peers[0], GNUTLS_X509_FMT_DER) == 0) {
      char name[256] = {};
      // In and out: the room in `name` on the way in, the length of the name on the way out. The
      // buffer starts zeroed, so a lookup that writes nothing leaves an empty name.
      std::size_t size = sizeof name;
      gnutls_x509_crt_get_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, 0, name, &size);
      result.server_name = name;
    }
    gnutls_x509_crt_deinit(crt);
  }
  ::shutdown(fds[1], SHUT_RDWR);  // a server still waiting learns the end at once
  // The join comes before both descriptors are closed, since the server thread may still be using
  // fds[0], and before `result` is returned, since that thread writes the server's half of it.
  server.join();
  ::close(fds[1]);
  ::close(fds[0]);
  // The session goes before the credentials: it keeps a pointer to them, not a copy.
  gnutls_deinit(session);
  gnutls_certificate_free_credentials(credentials);
  return result;
}

TEST(ServerTls, AsksForAndChecksClientCertificatesAsClientAuthTypeSays) {
  constexpr struct {
    ClientAuth auth;
    std::string_view certificate;
    // The server's verdict. "other-client" stands for a certificate that the client CA did not
    // sign: it is enough where any certificate will do and is refused where the certificate is
    // verified.
    bool admitted;
  } CASES[] = {
      {ClientAuth::NoClientCert, "", true},
      {ClientAuth::NoClientCert, "client", true},
      {ClientAuth::RequestClientCert, "", true},
      {ClientAuth::RequestClientCert, "other-client", true},
      {ClientAuth::RequireAnyClientCert, "", false},
      {ClientAuth::RequireAnyClientCert, "other-client", true},
      {ClientAuth::VerifyClientCertIfGiven, "", true},
      {ClientAuth::VerifyClientCertIfGiven, "client", true},
      {ClientAuth::VerifyClientCertIfGiven, "other-client", false},
      {ClientAuth::RequireAndVerifyClientCert, "", false},
      {ClientAuth::RequireAndVerifyClientCert, "client", true},
      {ClientAuth::RequireAndVerifyClientCert, "other-client", false},
      // Signed by the client CA, but for a server's use only.
      {ClientAuth::RequireAndVerifyClientCert, "server", false},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(std::string(name_of(c.auth)) + " with '" + std::string(c.certificate) + "'");
    for (const std::string_view version : {"+VERS-TLS1.2", "+VERS-TLS1.3"}) {
      SCOPED_TRACE(version);
      TlsServerConfig tls = config_for();
      tls.client_auth = c.auth;
      // The configuration reader refuses a client CA along with NoClientCert, so the CA is set
      // only for the types that ask for a certificate.
      if (c.auth != ClientAuth::NoClientCert) tls.client_ca_file = pki().file("ca.crt");
      // Must come before shake(), whose server side takes its priorities and certificate from
      // whatever is installed at that moment.
      install_server_tls(load(tls));
      const Handshake result =
          shake({"NORMAL:-VERS-ALL:" + std::string(version), "ca", std::string(c.certificate)});
      EXPECT_EQ(result.server == 0, c.admitted) << gnutls_strerror(result.server);
      // Only an admitted client must succeed on its own side. A refused one may still report 0, so
      // its result is not checked.
      if (c.admitted) {
        EXPECT_EQ(result.client, 0) << gnutls_strerror(result.client);
      }
    }
  }
}

// Each case pairs a server configuration with a client's priority string and says whether the two
// have enough in common. The configurations are built by lambdas called on the spot, as each is
// the default one with a few fields changed.
TEST(ServerTls, ServesOnlyTheVersionsSuitesAndCurvesConfigured) {
  const auto suite = [](std::string_view name) { return cipher_suite_named(name); };
  const struct {
    std::string_view what;
    TlsServerConfig tls;
    std::string client;
    bool agreed;
    gnutls_cipher_algorithm_t cipher;
  } CASES[] = {
      {"TLS 1.3 alone, a TLS 1.2 client",
       [] {
         auto tls = config_for();
         // The client offers TLS 1.2 alone, below the new minimum, so no version is shared.
         tls.min_version = TlsVersion::Tls13;
         return tls;
       }(),
       "NORMAL:-VERS-ALL:+VERS-TLS1.2", false, GNUTLS_CIPHER_UNKNOWN},
      {"TLS 1.2 at most, a TLS 1.3 client",
       [] {
         auto tls = config_for();
         tls.max_version = TlsVersion::Tls12;
         return tls;
       }(),
       "NORMAL:-VERS-ALL:+VERS-TLS1.3", false, GNUTLS_CIPHER_UNKNOWN},
      {"ChaCha20 alone, a client of AES-GCM",
       [&] {
         auto tls = config_for();
         tls.max_version = TlsVersion::Tls12;
         // The client has every cipher removed but AES-GCM with 128 and 256 bit keys, so it shares
         // no cipher with a server of ChaCha20 alone.
         tls.cipher_suites = {suite("TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256")};
         return tls;
       }(),
       "NORMAL:-VERS-ALL:+VERS-TLS1.2:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM", false,
       GNUTLS_CIPHER_UNKNOWN},
      {"ChaCha20 alone, a client that prefers AES-GCM",
       [&] {
         auto tls = config_for();
         tls.max_version = TlsVersion::Tls12;
         // The client's default list also holds ChaCha20, only lower down, so the handshake
         // succeeds with it. A TLS 1.2 suite names the kind of key too: this case needs an ECDSA
         // key in the PKI's server certificate.
         tls.cipher_suites = {suite("TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256")};
         return tls;
       }(),
       "NORMAL:-VERS-ALL:+VERS-TLS1.2", true, GNUTLS_CIPHER_CHACHA20_POLY1305},
      {"the server's order over the client's",
       [&] {
         auto tls = config_for();
         // The server puts AES-256 before AES-128 and the client the reverse.
         // prefer_server_cipher_suites is true by default, so AES-256 must win. The list has
         // suites of TLS 1.2 and of TLS 1.3, because neither side limits the version here.
         tls.cipher_suites = {suite("TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384"),
                              suite("TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256"),
                              suite("TLS_AES_256_GCM_SHA384"), suite("TLS_AES_128_GCM_SHA256")};
         return tls;
       }(),
       "NORMAL:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM", true, GNUTLS_CIPHER_AES_256_GCM},
      {"P-384 alone, an X25519 client",
       [&] {
         auto tls = config_for();
         // In TLS 1.3 and with ECDHE the two sides need a common group: P-384 alone against X25519
         // alone leaves none.
         tls.curve_preferences = {curve_named("CurveP384")};
         return tls;
       }(),
       "NORMAL:-GROUP-ALL:+GROUP-X25519", false, GNUTLS_CIPHER_UNKNOWN},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.what);
    install_server_tls(load(c.tls));
    const Handshake result = shake({c.client, "ca", ""});
    // One failing side is enough to count as no agreement. The priority string is printed on
    // failure, since it is what the server's settings were turned into.
    EXPECT_EQ(result.server == 0 && result.client == 0, c.agreed)
        << installed_server_tls()->priorities();
    if (c.agreed) {
      EXPECT_EQ(result.cipher, c.cipher);
    }
  }
}

// Replacing the installed ServerTls needs no new set-up on the server's part: the next session
// picks up the new one. The second client has to trust "other-ca", the CA that signed the other
// server's certificate.
TEST(ServerTls, TheOneInstalledLastServesTheNextHandshake) {
  install_server_tls(load(config_for("server")));
  EXPECT_EQ(shake({}).server_name, "server");
  install_server_tls(load(config_for("other-server")));
  const Handshake rotated = shake({"NORMAL", "other-ca", ""});
  EXPECT_EQ(rotated.client, 0);
  EXPECT_EQ(rotated.server_name, "other-server");
  EXPECT_NE(shake({}).client, 0);  // a client that trusts the old CA alone
}

// Follows two ServerTls objects through weak pointers, which see the end of an object without
// delaying it. The first is presented to a session and then replaced; the second is replaced
// without ever being presented.
TEST(ServerTls, OneReplacedLivesOnlyAsLongAsASessionItWasPresentedTo) {
  gnutls_session_t session = nullptr;
  ASSERT_EQ(gnutls_init(&session, GNUTLS_SERVER), 0);
  install_server_tls(load(config_for("server")));
  // installed_server_tls() returns a shared_ptr that is gone at the end of this statement, so the
  // test itself keeps nothing alive.
  const std::weak_ptr<const ServerTls> first = installed_server_tls();
  gnutls_pcert_st* chain = nullptr;
  unsigned int length = 0;
  gnutls_privkey_t key = nullptr;
  // Calls the callback by hand, as GnuTLS would in the middle of a handshake, with no CA names and
  // no key algorithms from the peer. This ties the installed ServerTls to `session`; no handshake
  // is run.
  ASSERT_EQ(retrieve_server_certificate(session, nullptr, 0, nullptr, 0, &chain, &length, &key), 0);
  install_server_tls(load(config_for("other-server")));
  const std::weak_ptr<const ServerTls> second = installed_server_tls();
  EXPECT_FALSE(first.expired());  // the session still reads its certificate
  // Drops the last hold on the first ServerTls. It is the end of the session, and not the
  // replacement before it, that frees the object.
  server_tls_session_ended(session);
  EXPECT_TRUE(first.expired());
  // One no session was given is let go as soon as it is replaced: a re-read a minute adds nothing.
  install_server_tls(load(config_for("server")));
  EXPECT_TRUE(second.expired());
  gnutls_deinit(session);
}

// Checks both that bad files are refused and that the message names the setting, the path and the
// reason. One good chain, exactly at the bound, shows that the bound itself is allowed.
TEST(ServerTls, RefusesFilesThatHoldNoUsableCertificateOrKey) {
  const std::filesystem::path garbage = pki().folder() / "garbage.pem";
  // The markers are right and only the body is not, so the fault is found in decoding. The stream
  // is a temporary: it is closed, and the text written out, at the end of the statement.
  std::ofstream(garbage) << "-----BEGIN CERTIFICATE-----\nnot base64 at all\n"
                            "-----END CERTIFICATE-----\n";
  // The server's certificate 16 and 17 times: a chain at the bound, and one beyond it.
  std::stringstream one;
  one << std::ifstream(pki().file("server.crt")).rdbuf();
  const std::filesystem::path chain16 = pki().folder() / "chain16.crt";
  const std::filesystem::path chain17 = pki().folder() / "chain17.crt";
  // Opens the file anew each time and appends one copy. chain17 is then a copy of these 16 plus
  // one more.
  for (int i = 0; i < 16; ++i) std::ofstream(chain16, std::ios::app) << one.str();
  std::filesystem::copy_file(chain16, chain17);
  std::ofstream(chain17, std::ios::app) << one.str();
  TlsServerConfig at_bound = config_for("server");
  at_bound.cert_file = chain16;
  EXPECT_TRUE(ServerTls::load(at_bound));
  // 1 << 20 is 1048576 characters, the number the expected message gives after the first 256 of
  // them.
  const std::string long_path(1U << 20U, 'a');
  const auto q = [](const std::filesystem::path& path) { return "\"" + path.string() + "\""; };
  const struct {
    std::string what;
    std::filesystem::path cert;
    std::filesystem::path key;
    std::optional<std::filesystem::path> ca;
    // The start of the message. Texts that end in ": " are followed by a reason that the test
    // leaves open.
    std::string error;
  } CASES[] = {
      {"no certificate file",
       pki().folder() / "none.crt",
       pki().file("server.key"),
       {},
       "cert_file " + q(pki().folder() / "none.crt") +
           ": cannot be read: No such file or "
           "directory"},
      {"a broken certificate",
       garbage,
       pki().file("server.key"),
       {},
       "cert_file " + q(garbage) + ": not a PEM certificate chain of at most 16: "},
      {"a key as the certificate",
       pki().file("server.key"),
       pki().file("server.key"),
       {},
       "cert_file " + q(pki().file("server.key")) +
           ": not a PEM certificate chain of at most 16: "},
      {"a chain of 17",
       chain17,
       pki().file("server.key"),
       {},
       "cert_file " + q(chain17) + ": a chain of more than 16 certificates"},
      {"a path of 1 MiB",
       long_path,
       pki().file("server.key"),
       {},
       "cert_file \"" + long_path.substr(0, 256) + "\"... (1048576 bytes): cannot be read: "},
      {"a certificate as the key",
       pki().file("server.crt"),
       pki().file("server.crt"),
       {},
       "key_file " + q(pki().file("server.crt")) + ": not an unencrypted PEM private key: "},
      {"another certificate's key",
       pki().file("server.crt"),
       pki().file("other-server.key"),
       {},
       "key_file " + q(pki().file("other-server.key")) +
           ": not the key of the first certificate in cert_file " + q(pki().file("server.crt"))},
      {"a broken client CA", pki().file("server.crt"), pki().file("server.key"), garbage,
       "client_ca_file " + q(garbage) + ": "},
      {"a key as the client CA", pki().file("server.crt"), pki().file("server.key"),
       pki().file("server.key"),
       "client_ca_file " + q(pki().file("server.key")) + ": holds no PEM certificate"},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.what);
    TlsServerConfig tls;
    tls.cert_file = c.cert;
    tls.key_file = c.key;
    tls.client_ca_file = c.ca;
    // A case with a client CA needs a client_auth that uses it; the others ask for no client
    // certificate, so their fault can only lie in the certificate or the key.
    tls.client_auth = c.ca ? ClientAuth::RequireAndVerifyClientCert : ClientAuth::NoClientCert;
    const auto loaded = ServerTls::load(tls);
    // ASSERT, because the next lines read the error, which is there only when loading failed.
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().text().substr(0, c.error.size()), c.error);
    // Holds for each case, but it is the path of 1 MiB that tests it: the message must quote a
    // part of a long path and not the whole.
    EXPECT_LT(loaded.error().text().size(), 1024U);
  }
}

}  // namespace
}  // namespace curve_probe::exporter
