// The built curve-probe-exporter with --web.config.file: a file with a fault stops it at start
// with one diagnostic and status 1; basic authentication guards every endpoint but the health
// check; a SIGHUP's bad file keeps the users in force.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "exporter_process.hpp"
#include "raw_client.hpp"
#include "run_process.hpp"
#include "test_pki.hpp"
#include "wait_until.hpp"

namespace curve_probe::exporter {
namespace {

using namespace std::chrono_literals;
using testing::basic_authorization;
using testing::bcrypt_hash_of;
using testing::TestPki;

// Runs the exporter binary against a web configuration file in a temporary key folder and judges
// it by its exit status, its diagnostics and its HTTP answers. The tests write the file before
// they start the exporter, since the path is handed over on the command line and first read then.
// The reload tests put a new file at the same path, send SIGHUP and wait for the line that reports
// the outcome before they ask again. Without that wait, a request could still be answered under
// the old configuration.
class WebConfigE2e : public ::testing::Test {
 protected:
  std::string path() const { return (pki.folder() / "web.yml").string(); }
  // Writes beside the target and renames over it, so a running exporter reads either the old text
  // or the new, never half of one. The stream is a temporary: it is flushed and closed at the end
  // of its statement, before the rename.
  void write(const std::string& text) const {
    const std::string aside = path() + ".new";
    std::ofstream(aside) << text;
    std::filesystem::rename(aside, path());
  }
  std::string file(const std::string& name) const { return pki.file(name).string(); }

  TestPki pki;
};

TEST_F(WebConfigE2e, AFileWithAFaultStopsTheStartWithOneDiagnostic) {
  const struct {
    std::string text;
    std::string error;  // after "curve-probe-exporter: "
  } CASES[] = {
      {"tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n  tls: on\n",
       path() + ":4: unknown key \"tls\" in tls_server_config"},
      {"basic_auth_users:\n  prometheus: secret\n",
       path() + ":2: the password hash of \"prometheus\" is not a bcrypt hash ($2a$, $2b$ or "
                "$2y$, a cost from 04 to 31, 53 characters of salt and hash)"},
      {"tls_server_config:\n  cert_file: server.crt\n",
       path() + ":2: cert_file is given without key_file"},
      {"tls_server_config:\n  cert_file: missing.crt\n  key_file: server.key\n",
       path() + ": cert_file \"" + file("missing.crt") +
           "\": cannot be read: No such file or directory"},
      {"tls_server_config:\n  cert_file: server.crt\n  key_file: other-server.key\n",
       path() + ": key_file \"" + file("other-server.key") +
           "\": not the key of the first certificate in cert_file \"" + file("server.crt") + "\""},
      {"tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
       "  client_auth_type: RequireAndVerifyClientCert\n",
       path() + ":4: client_auth_type RequireAndVerifyClientCert needs client_ca_file, the CA "
                "that signs the clients' certificates"},
      {"basic_auth_users: [prometheus]\n",
       path() + ":1: basic_auth_users is a list, not a mapping"},
      {"a: [\n", path() + ":2: not YAML: end of sequence flow not found"},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.text);
    write(c.text);
    const testing::ProcessResult run = testing::run_process(
        CURVE_PROBE_EXPORTER_BINARY,
        {"--allow-ad-hoc", "--listen", "127.0.0.1:0", "--web.config.file", path()});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    // Compares the whole of stderr, so a second diagnostic or a usage text after the first would
    // fail the case.
    EXPECT_EQ(run.err, "curve-probe-exporter: " + c.error + "\n");
  }
  const testing::ProcessResult missing = testing::run_process(
      CURVE_PROBE_EXPORTER_BINARY,
      {"--allow-ad-hoc", "--listen", "127.0.0.1:0", "--web.config.file", path() + ".missing"});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.err, "curve-probe-exporter: " + path() +
                             ".missing: cannot be read: No such file or directory\n");
}

TEST_F(WebConfigE2e, AsksForTheUsersPasswordEverywhereButTheHealthCheck) {
  write("basic_auth_users:\n  prometheus: " + bcrypt_hash_of("scrape") + "\n");
  ExporterProcess exporter({"--allow-ad-hoc", "--web.config.file", path()});
  const httplib::Headers right{{"Authorization", basic_authorization("prometheus:scrape")}};
  // The right password plus one letter, so a comparison that stopped at the stored length would
  // let it in.
  const httplib::Headers wrong{{"Authorization", basic_authorization("prometheus:scrapes")}};
  // The health check is asked with a wrong password too: it must ignore credentials, not merely do
  // without them. The 400 for /probe shows that the request got through to the handler.
  const struct {
    std::string target;
    httplib::Headers headers;
    int status;
  } CASES[] = {
      {"/metrics", right, 200},
      {"/metrics", {}, 401},
      {"/metrics", wrong, 401},
      {"/", {}, 401},
      {"/sd", {}, 401},
      {"/sd", right, 200},
      {"/probe?target=127.0.0.1:1", {}, 401},
      {"/probe", right, 400},  // past the check: no target
      {"/-/healthy", {}, 200},
      {"/-/healthy", wrong, 200},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.target + (c.headers.empty() ? "" : " " + c.headers.begin()->second));
    EXPECT_EQ(exporter.get(c.target, c.headers).status, c.status);
  }

  // A bad new file keeps the user; a good one replaces the password.
  write("basic_auth_users:\n  prometheus: scrape\n");
  ::kill(exporter.process().pid(), SIGHUP);
  // The prefix ends in ":2: " because the plain-text password stands on the second line of the new
  // file.
  EXPECT_TRUE(exporter.process().line_starting(
      "curve-probe-exporter: SIGHUP: keeping the web configuration in force: " + path() + ":2: ",
      30s));
  EXPECT_EQ(exporter.get("/metrics", right).status, 200);
  write("basic_auth_users:\n  prometheus: " + bcrypt_hash_of("rotated") + "\n");
  ::kill(exporter.process().pid(), SIGHUP);
  EXPECT_TRUE(exporter.process().line_starting(
      "curve-probe-exporter: SIGHUP: web configuration read from " + path() + ": no TLS, 1 user",
      30s));
  // This password was accepted just before the change, so a success remembered beyond the re-read
  // would show here as 200.
  EXPECT_EQ(exporter.get("/metrics", right).status, 401);
  EXPECT_EQ(exporter.get("/metrics", {{"Authorization", basic_authorization("prometheus:rotated")}})
                .status,
            200);
}

TEST_F(WebConfigE2e, TheConfiguredHeadersReplaceTheExportersOwnOnEveryAnswer) {
  // The quotes in default-src 'self' are inside a plain YAML scalar, so they belong to the value
  // and must reach the client.
  write(
      "http_server_config:\n  headers:\n    Content-Security-Policy: default-src 'self'\n"
      "    X-Frame-Options: deny\n    X-Content-Type-Options: nosniff\n"
      "basic_auth_users:\n  prometheus: " +
      bcrypt_hash_of("scrape") + "\n");
  ExporterProcess exporter({"--allow-ad-hoc", "--web.config.file", path()});
  httplib::Client client("127.0.0.1", exporter.port());
  client.set_read_timeout(30s);
  const struct {
    std::string target;
    bool authorized;
    int status;
  } CASES[] = {{"/", true, 200}, {"/", false, 401}, {"/-/healthy", false, 200}};
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.target);
    httplib::Headers headers;
    if (c.authorized) headers.emplace("Authorization", basic_authorization("prometheus:scrape"));
    const auto answer = client.Get(c.target, headers);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    // The count tells replacing from adding: get_header_value gives one value and would not reveal
    // a second header of the same name.
    EXPECT_EQ(answer->get_header_value_count("Content-Security-Policy"), 1U);
    EXPECT_EQ(answer->get_header_value("Content-Security-Policy"), "default-src 'self'");
    EXPECT_EQ(answer->get_header_value("X-Frame-Options"), "deny");
    EXPECT_EQ(answer->get_header_value_count("X-Content-Type-Options"), 1U);
  }
}

TEST_F(WebConfigE2e, ASighupOnAPipeNoProgramWritesToHoldsUpNoSigterm) {
  write("basic_auth_users:\n  prometheus: " + bcrypt_hash_of("scrape") + "\n");
  ExporterProcess exporter({"--allow-ad-hoc", "--web.config.file", path()});
  // The exporter has already started from the regular file. That file must go first, as mkfifo
  // fails on an existing path. Opening a FIFO for reading normally blocks until a writer opens it,
  // and none does here.
  ASSERT_EQ(::unlink(path().c_str()), 0);
  ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);
  // SIGHUP has the lower number: taken first, its re-read is under way when SIGTERM comes.
  ::kill(exporter.process().pid(), SIGHUP);
  std::string rest;
  EXPECT_EQ(exporter.process().stop_with(SIGTERM, rest, 30s), 0) << rest;
  // Exit status 0 alone would also fit a run that never reached the pipe; this line proves that
  // the re-read had begun and was interrupted.
  EXPECT_NE(rest.find("curve-probe-exporter: SIGHUP: keeping the web configuration in force: " +
                      path() + ": reading it was cut short by a stop\n"),
            std::string::npos)
      << rest;
  EXPECT_NE(rest.find("curve-probe-exporter: stopped on SIGTERM"), std::string::npos) << rest;
}

TEST_F(WebConfigE2e, HeadersAsLargeAsTheFileMayHoldGoWithEveryAnswer) {
  // Every header at its longest within the bound, all of it taken by the three free-form ones.
  const std::size_t each = (16U << 10U) / 3 - 40;
  // Each value has 16384 / 3 - 40 = 5421 characters, 16263 in all. The keys, indents and newlines
  // add 116, which makes a file of 16379 bytes, five under 16 KiB. A longer key or deeper indent
  // here has to fit in those five.
  write("http_server_config:\n  headers:\n    Content-Security-Policy: " + std::string(each, 'c') +
        "\n    X-XSS-Protection: " + std::string(each, 'x') +
        "\n    Strict-Transport-Security: " + std::string(each, 's') + "\n");
  ExporterProcess exporter({"--allow-ad-hoc", "--web.config.file", path()});
  httplib::Client client("127.0.0.1", exporter.port());
  client.set_read_timeout(30s);
  for (const std::string target : {"/-/healthy", "/", "/metrics", "/sd"}) {
    SCOPED_TRACE(target);
    const auto answer = client.Get(target);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->get_header_value("Content-Security-Policy").size(), each);
  }
}

TEST_F(WebConfigE2e, AFloodOfWrongPasswordsFromOneAddressLocksNoOtherOut) {
  const std::string users =
      "basic_auth_users:\n  prometheus: " + bcrypt_hash_of("scrape", "$2b$", 8) +
      "\n  grafana: " + bcrypt_hash_of("view", "$2b$", 8) + "\n";
  write(users);
  ExporterProcess exporter({"--allow-ad-hoc", "--web.config.file", path()});
  const auto request = [](const std::string& credentials, const std::string& target) {
    return "GET " + target +
           " HTTP/1.1\r\nHost: x\r\nAuthorization: " + basic_authorization(credentials) +
           "\r\n\r\n";
  };
  // Wrong passwords from 127.0.0.2, each answered before the next, on 8 connections at once.
  std::atomic<bool> flooding = true;
  std::atomic<std::size_t> wrong_answers = 0;
  std::vector<std::thread> flooders;
  flooders.reserve(8);
  for (int i = 0; i < 8; ++i) {
    // Takes i by value because the loop goes on changing it; the rest is shared by reference and
    // outlives the threads, which are joined below. Each thread guesses from its own range, so
    // thread 3 starts at guess300000 and no password is tried twice.
    flooders.emplace_back([&, i] {
      const RawClient flooder(exporter.port(), "127.0.0.2");
      for (int n = 0; flooding && n < 100'000; ++n) {
        if (!flooder.send(request("prometheus:guess" + std::to_string(i * 100'000 + n), "/sd")) ||
            status_of(flooder.read_answers(1, 30s)) == 0) {
          return;
        }
        ++wrong_answers;
      }
    });
  }
  // The flood must be under way before the first honest try, or that try would prove nothing.
  testing::wait_until([&] { return wrong_answers >= 20; }, 30s);
  // The first try of each user from 127.0.0.1 gets in, and the one let in before a re-read is
  // let in after it as well.
  const auto first_try = [&](const std::string& credentials) {
    // Opens a new connection for each call and sends one request with no retry, so a single
    // refusal fails the test.
    const RawClient scraper(exporter.port());
    EXPECT_TRUE(scraper.send(request(credentials, "/sd")));
    return status_of(scraper.read_answers(1, 30s));
  };
  EXPECT_EQ(first_try("prometheus:scrape"), 200);
  // Reuses the text in users, so the hashes of the first two stay the same across the re-read and
  // only a third user is added.
  write(users + "  alertmanager: " + bcrypt_hash_of("alert") + "\n");
  ::kill(exporter.process().pid(), SIGHUP);
  EXPECT_TRUE(exporter.process().line_starting(
      "curve-probe-exporter: SIGHUP: web configuration read from " + path() + ": no TLS, 3 users",
      30s));
  EXPECT_EQ(first_try("prometheus:scrape"), 200);
  // The first request for this user in the whole test, so no earlier success can help it past the
  // flood.
  EXPECT_EQ(first_try("grafana:view"), 200);
  // Must come before the joins, or each thread would go on to its limit of 100,000 guesses.
  flooding = false;
  for (std::thread& flooder : flooders) flooder.join();
  EXPECT_GE(wrong_answers.load(), 20U);
}

}  // namespace
}  // namespace curve_probe::exporter
