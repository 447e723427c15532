// The web configuration on a real libmicrohttpd daemon on loopback, asked by an HTTPS client of
// another TLS library (OpenSSL, through cpp-httplib): the certificate it shows and the one it
// asks for, basic authentication, the open health check, and a new certificate after a re-read.
#include "exporter/web/mhd_web.hpp"

#include <arpa/inet.h>
#include <crypt.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sodium.h>

#include <array>
#include <csignal>
#include <fstream>
#include <memory>
#include <string>

#include "test_pki.hpp"

namespace curve_probe::exporter {
namespace {

using curve_probe::testing::bcrypt_hash_of;
using curve_probe::testing::TestPki;

// The daemon's request handler, with the WebAccess given to MHD_start_daemon as its first
// argument. It asks for admission first and builds the normal answer once that is granted, so a
// refused request never reaches the body below.
MHD_Result answer(void* cls, MHD_Connection* connection, const char* url, const char* /*method*/,
                  const char* /*version*/, const char* /*upload_data*/,
                  size_t* /*upload_data_size*/, void** /*con_cls*/) {
  const auto& access = *static_cast<const WebAccess*>(cls);
  MHD_Result queued = MHD_NO;
  // On a refusal, admit_request() leaves the result to return in queued. Queuing another response
  // here would be a second answer to the same request.
  if (!admit_request(access, connection, url, &queued)) return queued;
  static constexpr std::string_view BODY = "answered\n";
  // MHD_RESPMEM_PERSISTENT tells libmicrohttpd neither to copy nor to free the buffer, which suits
  // a static array. The const_cast is there because the function takes a pointer to non-const
  // data.
  MHD_Response* response = MHD_create_response_from_buffer(
      BODY.size(), const_cast<char*>(BODY.data()), MHD_RESPMEM_PERSISTENT);
  add_web_headers(access, response);
  queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
  // Gives up this function's own reference. The queued response keeps another until it has been
  // sent, so this is right straight after queuing and has to happen whether or not queuing worked.
  MHD_destroy_response(response);
  return queued;
}

// A daemon on 127.0.0.1 serving `access` as the exporter does.
class Daemon {
 public:
  // Keeps a reference to `access` inside the daemon, which uses it from its own thread. The
  // WebAccess therefore has to outlive this object, and the tests declare it first.
  explicit Daemon(WebAccess& access) : options_(web_daemon_options(access)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 in the address lets the system choose, and the port is read back after the start. The
    // time-out is written 10U because the variadic call expects an unsigned int there.
    daemon_ = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | web_daemon_flags(access), 0,
                               nullptr, nullptr, &answer, &access, MHD_OPTION_SOCK_ADDR, &address,
                               MHD_OPTION_CONNECTION_TIMEOUT, 10U, MHD_OPTION_ARRAY,
                               options_.data(), MHD_OPTION_END);
    // A fatal assertion cannot be used in a constructor, so a failed start is recorded and the
    // port stays 0. The requests of the test then fail too.
    EXPECT_NE(daemon_, nullptr);
    if (daemon_ != nullptr) port_ = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT)->port;
  }
  ~Daemon() {
    // Stopping the daemon ends its polling thread, so no handler is still using the WebAccess when
    // that is destroyed next.
    if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
  }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  int port() const { return port_; }

 private:
  std::vector<MHD_OptionItem> options_;
  MHD_Daemon* daemon_ = nullptr;
  int port_ = 0;
};

// Each test gets a certificate folder of its own, in which it writes web.yml. The usual order is
// write(), start(), then a Daemon on the result; get() makes a new client for each call, so every
// request goes through a fresh TLS handshake.
class MhdWeb : public ::testing::Test {
 protected:
  // As the exporter does: a peer that hangs up mid-handshake is a failed write, not a signal.
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
  std::string path() const { return (pki.folder() / "web.yml").string(); }
  void write(const std::string& text) const { std::ofstream(path()) << text; }
  WebAccess start() const {
    auto loaded = load_web_config(path());
    EXPECT_TRUE(loaded) << loaded.error().text();
    // The path goes along with the loaded settings, so that reload() can read the same file again
    // later.
    return WebAccess(path(), std::move(loaded).value());
  }
  // A GET over HTTPS that checks the server's certificate against `ca`.
  httplib::Result get(int port, const std::string& target, const std::string& ca = "ca",
                      const std::string& user = "", const std::string& password = "",
                      const std::string& client = "") const {
    auto https = client.empty() ? std::make_unique<httplib::SSLClient>("127.0.0.1", port)
                                : std::make_unique<httplib::SSLClient>(
                                      "127.0.0.1", port, pki.file(client + ".crt").string(),
                                      pki.file(client + ".key").string());
    https->set_ca_cert_path(pki.file(ca + ".crt").string());
    https->enable_server_certificate_verification(true);
    https->set_connection_timeout(10);
    https->set_read_timeout(10);
    if (!user.empty()) https->set_basic_auth(user, password);
    // The result is false when no HTTP answer came, as after a failed handshake, and true for any
    // status, 401 included. Tests of TLS refusals check the result itself, those of passwords the
    // status.
    return https->Get(target);
  }

  TestPki pki;
};

TEST_F(MhdWeb, ServesTlsAndAsksEveryoneButTheHealthCheckForTheUsersPassword) {
  write(
      "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
      "http_server_config:\n  headers:\n    X-Content-Type-Options: nosniff\n"
      "basic_auth_users:\n  prometheus: " +
      bcrypt_hash_of("scrape") + "\n");
  WebAccess access = start();
  const Daemon daemon(access);

  const auto right = get(daemon.port(), "/metrics", "ca", "prometheus", "scrape");
  ASSERT_TRUE(right) << httplib::to_string(right.error());
  EXPECT_EQ(right->status, 200);
  EXPECT_EQ(right->body, "answered\n");
  EXPECT_EQ(right->get_header_value("X-Content-Type-Options"), "nosniff");

  const struct {
    std::string what;
    std::string target;
    std::string password;
    int status;
  } CASES[] = {
      {"no credentials", "/probe?target=a", "", 401},
      {"a wrong password", "/", "scrapes", 401},
      {"the health check without credentials", "/-/healthy", "", 200},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.what);
    // An empty password in a case means that no Authorization header is sent at all, not that an
    // empty password is tried.
    const auto result =
        get(daemon.port(), c.target, "ca", c.password.empty() ? "" : "prometheus", c.password);
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, c.status);
    if (c.status == 401) {
      EXPECT_EQ(result->get_header_value("WWW-Authenticate"),
                "Basic realm=\"curve-probe-exporter\"");
      // The configured headers have to be on refusals too, which admit_request() queues without
      // passing through add_web_headers() in the handler above.
      EXPECT_EQ(result->get_header_value("X-Content-Type-Options"), "nosniff");
    }
  }

  // Never an answer in clear.
  httplib::Client plain("127.0.0.1", daemon.port());
  plain.set_read_timeout(10);
  const auto clear = plain.Get("/-/healthy");
  // A plain HTTP request to the TLS port may end in a dropped connection or in an error status,
  // and either will do. The health check is asked because it needs no password, so a 401 cannot
  // hide an answer in clear.
  EXPECT_TRUE(!clear || clear->status != 200);
}

TEST_F(MhdWeb, RefusesAClientWithoutACertificateOfTheClientCa) {
  write(
      "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
      "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.crt\n");
  WebAccess access = start();
  const Daemon daemon(access);
  const auto with = get(daemon.port(), "/", "ca", "", "", "client");
  ASSERT_TRUE(with) << httplib::to_string(with.error());
  EXPECT_EQ(with->status, 200);
  // The server's certificate is good in both of these calls, as the first request showed, so the
  // missing or foreign client certificate is what makes them fail.
  EXPECT_FALSE(get(daemon.port(), "/"));
  EXPECT_FALSE(get(daemon.port(), "/", "ca", "", "", "other-client"));
}

TEST_F(MhdWeb, AReReadRotatesTheCertificateWithoutARestart) {
  write("tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n");
  WebAccess access = start();
  const Daemon daemon(access);
  // Shows that the first certificate works under "ca" before the change. Otherwise the failure
  // under "ca" at the end would prove nothing.
  ASSERT_TRUE(get(daemon.port(), "/"));
  write("tls_server_config:\n  cert_file: other-server.crt\n  key_file: other-server.key\n");
  // The daemon keeps running on the same port; the file must be rewritten before this call, which
  // reads it again.
  ASSERT_TRUE(access.reload());
  const auto rotated = get(daemon.port(), "/", "other-ca");
  ASSERT_TRUE(rotated) << httplib::to_string(rotated.error());
  EXPECT_EQ(rotated->status, 200);
  // The old CA must now fail: together with the success under "other-ca", this shows that the new
  // certificate replaced the old one for new connections.
  EXPECT_FALSE(get(daemon.port(), "/", "ca"));
}

}  // namespace
}  // namespace curve_probe::exporter
