// Loading the web configuration file, and the configuration in force while the server runs.
#include "exporter/web/web_access.hpp"

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "errors/quoted.hpp"

namespace curve_probe::exporter {

// Only builds the new configuration and changes nothing in force, so it serves both start and
// reload: the caller decides whether to install the result.
Result<LoadedWebConfig, WebConfigError> load_web_config(const std::string& path,
                                                        const ReadDeadline* deadline) {
  const auto error = [&](std::string message) {
    return Err{WebConfigError{path, 0, std::move(message)}};
  };
  auto read = read_whole_file(path, MAX_WEB_CONFIG_BYTES, deadline);
  if (!read) return error(read.error().text());
  const std::string text = std::move(read).value();
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // A bare file name has an empty parent: "web.yml" stands for the current directory, while
  // "/etc/cp/web.yml" gives "/etc/cp". The folder is passed on as an absolute path.
  if (folder.empty()) folder = ".";
  auto config = parse_web_config(path, text, std::filesystem::absolute(folder));
  if (!config) return Err{std::move(config).error()};
  LoadedWebConfig loaded;
  loaded.config = std::move(config).value();
  if (loaded.config.tls) {
    // The deadline is a point in time shared by the whole load: if 4 s of a 10 s limit went on the
    // configuration file, 6 s remain for the certificate, key and CA together.
    auto tls = ServerTls::load(*loaded.config.tls, deadline);
    if (!tls) return error(tls.error().text());
    loaded.tls = std::move(tls).value();
  }
  auto auth = BasicAuth::make(loaded.config.users);
  if (!auth) return error(auth.error().text());
  loaded.auth = std::move(auth).value();
  return loaded;
}

// serves_tls_ and priorities_ must be set before `loaded` is moved into current_. Members are
// initialized in the order the class declares them, so that order matters there too. Both record
// what the daemon starts with, and reload measures later files against them.
WebAccess::WebAccess(std::string path, LoadedWebConfig loaded, PasswordCheckLimits limits)
    : path_(std::move(path)),
      serves_tls_(loaded.tls != nullptr),
      priorities_(loaded.tls ? loaded.tls->priorities() : std::string()),
      current_(std::make_shared<const LoadedWebConfig>(std::move(loaded))),
      checks_(std::make_unique<PasswordChecks>(limits)) {
  if (current_->tls) install_server_tls(current_->tls);
}

// The lock covers only the copying of the pointer. The caller keeps a complete configuration even
// if a reload replaces it a moment later.
std::shared_ptr<const LoadedWebConfig> WebAccess::current() const {
  const std::lock_guard lock(mutex_);
  return current_;
}

// Calls `done` at once when no bcrypt is needed; otherwise the answer comes through the pool,
// possibly on one of its threads and after this function has returned.
void WebAccess::check(std::string_view path, std::optional<std::string_view> authorization,
                      std::string_view client, AccessDone done) const {
  const auto config = current();
  if (path == OPEN_PATH || !config->auth->required()) {
    done(AccessVerdict::Admitted);
    return;
  }
  // A missing header and one that cannot be parsed are treated alike, and neither costs a bcrypt.
  auto credentials = authorization ? parse_basic_authorization(*authorization) : std::nullopt;
  if (!credentials) {
    done(AccessVerdict::Refused);
    return;
  }
  // Settles what it can without bcrypt, so that those requests take no place in the pool's queues.
  const BasicAuth::Quick quick = config->auth->look_up(credentials->user, credentials->password);
  if (quick != BasicAuth::Quick::NeedsBcrypt) {
    sodium_memzero(credentials->password.data(), credentials->password.size());
    done(quick == BasicAuth::Quick::Admitted ? AccessVerdict::Admitted : AccessVerdict::Refused);
    return;
  }
  // The check of the generation in force now, even should a re-read replace it meanwhile.
  // The password wiped once the check is done with it, whether it ran or not.
  const std::shared_ptr<BasicCredentials> shared(
      new BasicCredentials(std::move(*credentials)), [](BasicCredentials* held) {
        sodium_memzero(held->password.data(), held->password.size());
        delete held;
      });
  checks_->submit(
      client_group(client),
      [auth = config->auth, shared] { return auth->verify(shared->user, shared->password); },
      [done = std::move(done)](std::optional<bool> right) {
        // No value means the check never gave an answer, for example because the client had too
        // many waiting. That says nothing about the password, so it becomes Busy rather than
        // Refused.
        done(!right   ? AccessVerdict::Busy
             : *right ? AccessVerdict::Admitted
                      : AccessVerdict::Refused);
      });
}

std::vector<ResponseHeader> WebAccess::headers() const { return current()->config.headers; }

// Every refusal comes before the first change, so a faulty file leaves the running configuration,
// certificate and users as they were.
Result<std::string, WebConfigError> WebAccess::reload(const ReadDeadline* deadline) {
  const auto refused = [&](std::string message) {
    return Err{WebConfigError{path_, 0, std::move(message)}};
  };
  auto loaded = load_web_config(path_, deadline);
  if (!loaded) return Err{std::move(loaded).error()};
  LoadedWebConfig& next = loaded.value();
  // Whether the daemon speaks TLS is fixed by the flags it was started with, so a reload may only
  // replace one certificate with another.
  if ((next.tls != nullptr) != serves_tls_) {
    return refused(std::string("TLS cannot be turned ") + (serves_tls_ ? "off" : "on") +
                   " while the exporter runs: restart it");
  }
  // Compares the resulting strings, not the settings, so an edit that yields the same string is
  // accepted.
  if (next.tls && next.tls->priorities() != priorities_) {
    return refused(
        "min_version, max_version, cipher_suites, curve_preferences and "
        "prefer_server_cipher_suites take effect at start only: restart the exporter");
  }
  const auto previous = current();
  // Only turning authentication off is refused; a file that adds the first users takes effect.
  if (previous->auth->required() && !next.auth->required()) {
    return refused(
        "basic authentication cannot be turned off while the exporter runs (the file "
        "names no user in basic_auth_users): restart it");
  }
  // Built anew in place of the one load_web_config made, since only here is the previous BasicAuth
  // at hand to pass along.
  auto auth = BasicAuth::make(next.config.users, previous->auth.get());
  if (!auth) return refused(auth.error().text());
  next.auth = std::move(auth).value();
  // Taken now because `next` is moved from below.
  std::string said = summary(next);
  if (next.tls) install_server_tls(next.tls);
  const std::lock_guard lock(mutex_);
  current_ = std::make_shared<const LoadedWebConfig>(std::move(next));
  return said;
}

// One user without TLS gives "no TLS, 1 user", and none gives "no TLS, no users". The path is cut
// to its first 256 bytes.
std::string WebAccess::summary(const LoadedWebConfig& loaded) {
  std::string text =
      loaded.config.tls
          ? "TLS (cert_file " +
                curve_probe::quoted_start(loaded.config.tls->cert_file.string(), 256) + ")"
          : std::string("no TLS");
  const std::size_t users = loaded.config.users.size();
  text +=
      users == 0 ? ", no users" : ", " + std::to_string(users) + (users == 1 ? " user" : " users");
  return text;
}

}  // namespace curve_probe::exporter
