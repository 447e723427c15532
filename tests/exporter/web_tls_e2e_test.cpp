// The built curve-probe-exporter serving HTTPS from --web.config.file: basic authentication over
// TLS, never an answer in clear, client certificates where client_auth_type asks for them, and
// a renewed certificate served after SIGHUP without a restart.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "exporter_process.hpp"
#include "test_pki.hpp"
#include "tls_exporter.hpp"

namespace curve_probe::exporter {
namespace {

using namespace std::chrono_literals;
using testing::bcrypt_hash_of;
using testing::TestPki;

// These tests start the exporter with a TLS section in web.yml and talk to it as clients that
// differ in the CA they trust, the password they send and the certificate they present. The files
// named in the YAML and those given to the clients come from the same TestPki folder. Each test
// checks refusal() before its first request, and after a SIGHUP it waits for the log line before
// it judges the result.
class WebTlsE2e : public ::testing::Test {
 protected:
  // A peer of the exporter that hangs up mid-handshake must not end this process.
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
  std::string path() const { return (pki.folder() / "web.yml").string(); }
  // Written aside and renamed, so a reload never meets a half-written file.
  void write(const std::string& text) const {
    std::ofstream(path() + ".new") << text;
    std::filesystem::rename(path() + ".new", path());
  }
  // Text in extra continues the tls_server_config mapping and so needs its two-space indent. A new
  // top-level section is appended to the result instead, as the first test does with
  // basic_auth_users.
  static std::string tls(const std::string& server, const std::string& extra = "") {
    return "tls_server_config:\n  cert_file: " + server + ".crt\n  key_file: " + server + ".key\n" +
           extra;
  }

  TestPki pki;
};

TEST_F(WebTlsE2e, AsksForThePasswordOverTlsAndNeverAnswersInClear) {
  write(tls("server") + "basic_auth_users:\n  prometheus: " + bcrypt_hash_of("scrape") + "\n");
  TlsExporter exporter(path(), {"--allow-ad-hoc"});
  ASSERT_TRUE(exporter.refusal().empty()) << exporter.refusal();
  const struct {
    std::string target;
    std::string password;
    int status;
  } CASES[] = {
      {"/metrics", "scrape", 200},
      {"/metrics", "", 401},
      {"/metrics", "scrapes", 401},
      {"/sd", "", 401},
      {"/", "", 401},
      {"/-/healthy", "", 200},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.target + " '" + c.password + "'");
    // An empty password empties the user name as well, which makes the row a request without
    // credentials.
    const auto answer = exporter.get(c.target, pki.file("ca.crt"),
                                     c.password.empty() ? "" : "prometheus", c.password);
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, c.status);
  }
  // A plain HTTP request to the TLS port. The health check needs no password, so anything but 200
  // here is due to the missing TLS and not to the password check.
  EXPECT_NE(http_get(exporter.port(), "/-/healthy", {}, 10s).status, 200);
  // A client that trusts another CA does not take the exporter for its server.
  EXPECT_FALSE(exporter.get("/-/healthy", pki.file("other-ca.crt")));
}

TEST_F(WebTlsE2e, RefusesAClientWithoutACertificateWhereOneIsRequired) {
  write(
      tls("server", "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.crt\n"));
  TlsExporter exporter(path(), {"--allow-ad-hoc"});
  ASSERT_TRUE(exporter.refusal().empty()) << exporter.refusal();
  const auto with = exporter.get("/-/healthy", pki.file("ca.crt"), "", "", pki.file("client.crt"),
                                 pki.file("client.key"));
  ASSERT_TRUE(with) << httplib::to_string(with.error());
  EXPECT_EQ(with->status, 200);
  // The result itself is empty, not a 401 or 403: the client gets no HTTP answer at all.
  EXPECT_FALSE(exporter.get("/-/healthy", pki.file("ca.crt")));
  // Presenting some certificate is not enough; this pair is turned away where client.crt was
  // accepted.
  EXPECT_FALSE(exporter.get("/-/healthy", pki.file("ca.crt"), "", "", pki.file("other-client.crt"),
                            pki.file("other-client.key")));
}

TEST_F(WebTlsE2e, ServesARenewedCertificateAfterSighup) {
  write(tls("server"));
  TlsExporter exporter(path(), {"--allow-ad-hoc"});
  ASSERT_TRUE(exporter.refusal().empty()) << exporter.refusal();
  write(tls("other-server"));
  ::kill(exporter.process().pid(), SIGHUP);
  // The next request must come after the reload, or it would still meet the first certificate.
  ASSERT_TRUE(exporter.process().line_starting(
      "curve-probe-exporter: SIGHUP: web configuration read from " + path(), 30s));
  // This client trusts only other-ca.crt, which the first test shows does not vouch for the
  // "server" certificate. A completed request therefore proves that the new certificate is being
  // served.
  const auto renewed = exporter.get("/-/healthy", pki.file("other-ca.crt"));
  ASSERT_TRUE(renewed) << httplib::to_string(renewed.error());
  EXPECT_EQ(renewed->status, 200);
  // A file that would turn TLS off keeps it on.
  write("basic_auth_users: {}\n");
  ::kill(exporter.process().pid(), SIGHUP);
  // The file is valid but has no tls_server_config, so it is refused for the change it asks for
  // and the message names no line.
  EXPECT_TRUE(exporter.process().line_starting(
      "curve-probe-exporter: SIGHUP: keeping the web configuration in force: " + path() +
          ": TLS cannot be turned off while the exporter runs: restart it",
      30s));
  // Still HTTPS, and still with the certificate of the previous reload.
  EXPECT_TRUE(exporter.get("/-/healthy", pki.file("other-ca.crt")));
}

}  // namespace
}  // namespace curve_probe::exporter
