// The web configuration in force: loading it from its file (paths from the file's folder),
// what it lets through, and a SIGHUP's re-read, which keeps the old one when the new is bad.
#include "exporter/web/web_access.hpp"

#include <crypt.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "test_pki.hpp"
#include "wait_until.hpp"

namespace curve_probe::exporter {
namespace {

using curve_probe::testing::basic_authorization;
using curve_probe::testing::bcrypt_hash_of;
using curve_probe::testing::TestPki;
using namespace std::chrono_literals;

// What `access` finds of a request for `path` with `authorization`, from a client of its own.
AccessVerdict verdict_of(const WebAccess& access, std::string_view path,
                         const std::optional<std::string>& authorization) {
  // check() hands its verdict to a callback and not to its caller. The promise turns that into a
  // value to wait for, for at most 20 seconds, so a verdict that never comes does not hang the
  // test.
  std::promise<AccessVerdict> found;
  access.check(path, authorization, "192.0.2.1",
               [&found](AccessVerdict verdict) { found.set_value(verdict); });
  return testing::get_within(found.get_future(), 20s);
}

// Folds every verdict other than Admitted into false. A test that must tell a refusal from the
// others compares verdict_of() itself.
bool admitted(const WebAccess& access, std::string_view path,
              const std::optional<std::string>& authorization) {
  return verdict_of(access, path, authorization) == AccessVerdict::Admitted;
}

// Each test gets a PKI and a folder of its own, so rewriting web.yml in one test cannot disturb
// another.
class WebAccessFile : public ::testing::Test {
 protected:
  // Writes the configuration file beside the PKI's files, which it names by relative paths.
  void write(const std::string& text) const { std::ofstream(path()) << text; }
  std::string path() const { return (pki.folder() / "web.yml").string(); }
  static std::string tls(const std::string& server, const std::string& extra = "") {
    return "tls_server_config:\n  cert_file: " + server + ".crt\n  key_file: " + server + ".key\n" +
           extra;
  }
  // A whole top-level section, to be put after tls(). Using it twice in one text would give
  // basic_auth_users twice, which the reader refuses.
  std::string user(const std::string& name, const std::string& password) const {
    return "basic_auth_users:\n  " + name + ": " + bcrypt_hash_of(password) + "\n";
  }
  // Loads the file as it is now, so write() must come first. Later changes to the file take effect
  // through reload() alone.
  WebAccess start() const {
    auto loaded = load_web_config(path());
    EXPECT_TRUE(loaded) << loaded.error().text();
    return WebAccess(path(), std::move(loaded).value());
  }

  TestPki pki;
};

// Starts from two files in turn: one with TLS and a user, and one with neither, which lets every
// request through. write() replaces the whole file, so nothing of the first is left in the second.
TEST_F(WebAccessFile, LetsThroughTheUsersRequestsAndAnyHealthCheck) {
  write(tls("server") + user("prometheus", "scrape"));
  const WebAccess access = start();
  EXPECT_TRUE(access.serves_tls());
  // Starting has also installed the TLS settings for the handshakes to come, with the same
  // priorities that `access` reports.
  EXPECT_EQ(installed_server_tls()->priorities(), access.priorities());
  constexpr std::string_view PATHS[] = {"/", "/probe", "/metrics", "/sd"};
  for (const std::string_view path : PATHS) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(admitted(access, path, basic_authorization("prometheus:scrape")));
    // "scrap" is the right password without its last letter: the start of a password is not
    // enough.
    EXPECT_FALSE(admitted(access, path, basic_authorization("prometheus:scrap")));
    EXPECT_FALSE(admitted(access, path, std::nullopt));
  }
  EXPECT_TRUE(admitted(access, OPEN_PATH, std::nullopt));
  // Only the exact path is open. With a slash added it asks for the password like any other path.
  EXPECT_FALSE(admitted(access, "/-/healthy/", std::nullopt));

  write("http_server_config:\n  headers:\n    X-Frame-Options: deny\n");
  const WebAccess open = start();
  EXPECT_FALSE(open.serves_tls());
  EXPECT_TRUE(admitted(open, "/probe", std::nullopt));
  ASSERT_EQ(open.headers().size(), 1U);
  EXPECT_EQ(open.headers()[0].name, "X-Frame-Options");
}

TEST_F(WebAccessFile, NamesTheFileInEveryFaultOfLoading) {
  // The file says just "missing.crt"; the message must give the path as it was resolved, from the
  // folder of the configuration file.
  const std::string q = "\"" + (pki.folder() / "missing.crt").string() + "\"";
  const struct {
    std::string text;
    std::string error;
  } CASES[] = {
      {tls("missing"), path() + ": cert_file " + q + ": cannot be read: No such file or directory"},
      {tls("server") + "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: "
                       "server.key\n",
       path() + ": client_ca_file \"" + pki.file("server.key").string() +
           "\": holds no PEM certificate"},
      {"basic_auth_users:\n  a: b\n", path() + ":2: the password hash of \"a\" is not a bcrypt "},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.text);
    write(c.text);
    const auto loaded = load_web_config(path());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().text().substr(0, c.error.size()), c.error);
  }
  const auto none = load_web_config(path() + ".none");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), path() + ".none: cannot be read: No such file or directory");
}

// A re-read is all or nothing. First a good file replaces the certificate and the password
// together; then each of five bad ones must leave both as they were, even where only one part of
// the file is wrong.
TEST_F(WebAccessFile, AReReadServesTheNewFileOrKeepsTheOldOne) {
  write(tls("server") + user("prometheus", "old"));
  WebAccess access = start();
  // Held as a shared_ptr, so the object stays alive and its address cannot be used again for the
  // new one. That makes the comparison of pointers below a sound one.
  const auto first = installed_server_tls();

  // A new certificate and a new password: both in force at once.
  write(tls("other-server") + user("prometheus", "new"));
  const auto rotated = access.reload();
  ASSERT_TRUE(rotated) << rotated.error().text();
  EXPECT_EQ(rotated.value(),
            "TLS (cert_file \"" + pki.file("other-server.crt").string() + "\"), 1 user");
  EXPECT_NE(installed_server_tls(), first);
  EXPECT_TRUE(admitted(access, "/", basic_authorization("prometheus:new")));
  EXPECT_FALSE(admitted(access, "/", basic_authorization("prometheus:old")));
  const auto second = installed_server_tls();

  const struct {
    std::string text;
    std::string error;
  } REFUSED[] = {
      {tls("server") + "  min_version: TLS13\n" + user("prometheus", "x"),
       path() + ": min_version, max_version, cipher_suites, curve_preferences and "
                "prefer_server_cipher_suites take effect at start only: restart the exporter"},
      {user("prometheus", "x"),
       path() + ": TLS cannot be turned off while the exporter runs: restart it"},
      // A file caught half-written, its users not yet there.
      {tls("server"), path() + ": basic authentication cannot be turned off while the exporter "
                               "runs (the file names no user in basic_auth_users): restart it"},
      {tls("server") + "  key_file: other-server.key\n",
       path() + ":4: \"key_file\" is given twice in tls_server_config"},
      {"tls_server_config:\n  cert_file: server.crt\n  key_file: other-server.key\n",
       path() + ": key_file \"" + pki.file("other-server.key").string() + "\": not the key of "},
  };
  for (const auto& c : REFUSED) {
    SCOPED_TRACE(c.text);
    write(c.text);
    const auto kept = access.reload();
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().text().substr(0, c.error.size()), c.error);
    // The very same object must still be installed, not another one loaded from equal files.
    EXPECT_EQ(installed_server_tls(), second);
    EXPECT_TRUE(admitted(access, "/", basic_authorization("prometheus:new")));
  }
}

TEST_F(WebAccessFile, AReReadOfAPipeNoProgramWritesToEndsAtItsDeadlineOrAStop) {
  write(tls("server"));
  WebAccess access = start();
  const std::string fifo = (pki.folder() / "fifo").string();
  // Set up with the good configuration but with the FIFO's path to re-read. Loading from the FIFO
  // at the start, without a deadline, could wait for a writer that never comes.
  WebAccess on_fifo(fifo, std::move(load_web_config(path())).value());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int stop[2] = {-1, -1};
  ASSERT_EQ(::pipe(stop), 0);
  using Clock = std::chrono::steady_clock;
  const struct {
    std::string what;
    // Decides who re-reads: with no text, `on_fifo` finds the FIFO where its configuration file
    // should be; with a text, `access` reads an ordinary file whose cert_file is the FIFO. The
    // deadline must hold for both.
    std::string text;  // written as the file; empty: the FIFO is the file
    bool stopped;
    std::string error;
  } CASES[] = {
      {"the file", "", false,
       fifo + ": cannot be read within 100 ms; is it a pipe that no program writes to?"},
      {"its cert_file", "tls_server_config:\n  cert_file: fifo\n  key_file: server.key\n", false,
       path() + ": cert_file \"" + fifo +
           "\": cannot be read within 100 ms; is it a pipe that no program writes to?"},
      {"a stop", "", true, fifo + ": reading it was cut short by a stop"},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.what);
    WebAccess* reader = c.text.empty() ? &on_fifo : &access;
    if (!c.text.empty()) write(c.text);
    if (c.stopped) {
      // The stop is in place before the re-read begins. Its case comes last, since the byte could
      // otherwise still be in the pipe for a later case.
      ASSERT_EQ(::write(stop[1], "x", 1), 1);
    }
    // With a stop the deadline is an hour away, so only the stop can end the read in time. Without
    // one it is 100 ms away, and the second field gives the figure that the message quotes.
    const ReadDeadline deadline{Clock::now() + (c.stopped ? 3600s : 100ms), 100ms, stop[0]};
    const auto kept = reader->reload(&deadline);
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().text(), c.error);
  }
  ::close(stop[0]);
  ::close(stop[1]);
}

TEST_F(WebAccessFile, AReReadForgetsNoPairFoundRightWhoseHashIsUnchanged) {
  // Kept as text so that both files carry the same hash for "prometheus", character for character.
  // The second file only adds a user below it.
  const std::string kept = "basic_auth_users:\n  prometheus: " + bcrypt_hash_of("scrape") + "\n";
  write(kept);
  WebAccess access = start();
  ASSERT_TRUE(admitted(access, "/", basic_authorization("prometheus:scrape")));
  write(kept + "  grafana: " + bcrypt_hash_of("view") + "\n");
  ASSERT_TRUE(access.reload());
  EXPECT_TRUE(admitted(access, "/", basic_authorization("prometheus:scrape")));
  // The first request, before the re-read, had to compute a hash. The count is 0 here although the
  // pair was admitted again, so it was recognised without another bcrypt.
  EXPECT_EQ(access.basic_auth()->hashes_computed(), 0U);
  // Only the right pair is remembered: a wrong one costs its bcrypt and is refused.
  EXPECT_EQ(verdict_of(access, "/", basic_authorization("prometheus:scrap")),
            AccessVerdict::Refused);
  EXPECT_EQ(access.basic_auth()->hashes_computed(), 1U);
  EXPECT_EQ(verdict_of(access, "/", "Basic"), AccessVerdict::Refused);
}

TEST_F(WebAccessFile, EachReReadReplacesTheTlsInForceAndKeepsNoneItReplaced) {
  // With no connection open, nothing but the configuration in force holds a ServerTls: one that
  // a re-read replaced and that lived on would make every SIGHUP cost the process more.
  write(tls("server"));
  WebAccess access = start();
  std::weak_ptr<const ServerTls> before = installed_server_tls();
  // Neighbouring names differ, so each re-read brings in another certificate. Three rounds show
  // that the count of holders does not grow from one re-read to the next.
  for (const char* name : {"other-server", "server", "other-server"}) {
    SCOPED_TRACE(name);
    write(tls(name));
    ASSERT_TRUE(access.reload());
    const std::weak_ptr<const ServerTls> now = installed_server_tls();
    EXPECT_TRUE(before.expired());
    EXPECT_EQ(now.use_count(), 2);  // the configuration in force and the certificate callback's
    // The next round checks that this one has gone in its turn.
    before = now;
  }
}

}  // namespace
}  // namespace curve_probe::exporter
