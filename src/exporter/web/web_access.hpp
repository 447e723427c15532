// The web configuration in force for a running server: the file read and made ready (its TLS
// credentials, its users), what it lets through, the headers it adds, and its re-reading on
// SIGHUP, which keeps the configuration in force when the new file is bad.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/result.hpp"
#include "exporter/web/basic_auth.hpp"
#include "exporter/web/password_checks.hpp"
#include "exporter/web/server_tls.hpp"
#include "exporter/web/web_config.hpp"

namespace curve_probe::exporter {

// A web configuration file read and made ready to serve.
struct LoadedWebConfig {
  WebConfig config;
  std::shared_ptr<const ServerTls> tls;  // nothing: plain HTTP
  std::shared_ptr<BasicAuth> auth;       // never null; required() is false without users
};

// Reads the file at `path` (at most MAX_WEB_CONFIG_BYTES), parses it with paths taken from its
// folder, and reads the certificate, key and CA files it names. Every fault is one error that
// names `path` as given. With `deadline`, every file is read within it.
Result<LoadedWebConfig, WebConfigError> load_web_config(const std::string& path,
                                                        const ReadDeadline* deadline = nullptr);

// The path that no configuration puts behind authentication, so that a health check needs no
// password.
inline constexpr std::string_view OPEN_PATH = "/-/healthy";

// What the access check of a request found.
enum class AccessVerdict {
  Admitted,
  Refused,  // no credentials, or wrong ones: 401
  Busy,     // not checked: the client has too many checks waiting, or the exporter is stopping
};

class WebAccess {
 public:
  // Serves `loaded`; its ServerTls, when it has one, is installed for the certificate callback.
  // Passwords are checked on threads of their own, within `limits`.
  WebAccess(std::string path, LoadedWebConfig loaded, PasswordCheckLimits limits = {});

  // Whether TLS is served (fixed for the process's life).
  bool serves_tls() const { return serves_tls_; }
  // The priority string the server starts with; empty without TLS.
  const std::string& priorities() const { return priorities_; }

  using AccessDone = std::function<void(AccessVerdict)>;
  // Whether a request for `path` with `authorization` (the Authorization header's value,
  // nothing when absent) from `client` (its address) may be answered; the refused get 401 with
  // WWW-Authenticate BASIC_AUTH_CHALLENGE. OPEN_PATH is always answered. `done` is called once:
  // at once when no bcrypt is needed (no users, a pair remembered, a malformed header), else on
  // a password-check thread once the check ends; checks are served client by client in turn.
  void check(std::string_view path, std::optional<std::string_view> authorization,
             std::string_view client, AccessDone done) const;
  // Answers every check waiting or under way as Busy, and every later one at once.
  void stop_checks() const { checks_->stop(); }

  // The basic authentication in force.
  std::shared_ptr<BasicAuth> basic_auth() const { return current()->auth; }

  // The headers every answer carries.
  std::vector<ResponseHeader> headers() const;

  // Reads the file again. A file that cannot be loaded, or one that would turn TLS on or off,
  // change its versions, suites or curves (which take effect at start only), or leave no user
  // where there were some (a file caught half-written would otherwise let everyone in), leaves
  // the configuration in force and is the error; otherwise the new one serves from now on and the
  // result says what it holds. Pairs found right stay remembered for every user whose hash is
  // unchanged.
  // With `deadline`, its files are read within it.
  Result<std::string, WebConfigError> reload(const ReadDeadline* deadline = nullptr);

  // What a configuration holds, for the start and SIGHUP lines: "TLS (cert_file
  // "/etc/cp/server.crt"), 2 users" or "no TLS, no users".
  static std::string summary(const LoadedWebConfig& loaded);
  // The summary of the configuration in force.
  std::string summary() const { return summary(*current()); }

 private:
  std::shared_ptr<const LoadedWebConfig> current() const;

  std::string path_;
  bool serves_tls_;
  std::string priorities_;
  mutable std::mutex mutex_;
  std::shared_ptr<const LoadedWebConfig> current_;
  std::unique_ptr<PasswordChecks> checks_;
};

}  // namespace curve_probe::exporter
