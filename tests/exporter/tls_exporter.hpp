// The built exporter serving HTTPS from a web configuration, for the tests that need TLS: started
// on a free loopback port, its port read from its "listening on https://" line.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace curve_probe::exporter {

class TlsExporter {
 public:
  // Starts the exporter with "--listen 127.0.0.1:0 --web.config.file `web_config`" and `args`.
  TlsExporter(const std::string& web_config, const std::vector<std::string>& args)
      : process_(
            CURVE_PROBE_EXPORTER_BINARY,
            [&] {
              std::vector<std::string> all = {"--listen", "127.0.0.1:0", "--web.config.file",
                                              web_config};
              all.insert(all.end(), args.begin(), args.end());
              return all;
            }(),
            true) {
    const auto line = process_.next_line(std::chrono::seconds(30));
    constexpr std::string_view LISTENING = "curve-probe-exporter: listening on https://127.0.0.1:";
    if (line && line->starts_with(LISTENING)) {
      port_ = static_cast<std::uint16_t>(std::stoul(line->substr(LISTENING.size())));
    } else {
      refusal_ = line.value_or("no line at all");
    }
  }

  // Empty when the exporter serves HTTPS; otherwise its first line, the reason it does not.
  const std::string& refusal() const { return refusal_; }

  std::uint16_t port() const { return port_; }
  testing::ChildProcess& process() { return process_; }

  // A GET over HTTPS that checks the exporter's certificate against `ca_file`, with a user and
  // password when `user` is not empty and a client certificate when `client_cert` is not empty.
  httplib::Result get(const std::string& target, const std::filesystem::path& ca_file,
                      const std::string& user = "", const std::string& password = "",
                      const std::filesystem::path& client_cert = {},
                      const std::filesystem::path& client_key = {}) const {
    auto https = client_cert.empty()
                     ? std::make_unique<httplib::SSLClient>("127.0.0.1", port_)
                     : std::make_unique<httplib::SSLClient>(
                           "127.0.0.1", port_, client_cert.string(), client_key.string());
    https->set_ca_cert_path(ca_file.string());
    https->enable_server_certificate_verification(true);
    https->set_connection_timeout(10);
    https->set_read_timeout(30);
    if (!user.empty()) https->set_basic_auth(user, password);
    return https->Get(target);
  }

 private:
  testing::ChildProcess process_;
  std::uint16_t port_ = 0;
  std::string refusal_;
};

}  // namespace curve_probe::exporter
