// Fuzzes the web configuration file's reader on the YAML text: no input crashes it; a file it
// accepts gives paths that are absolute, versions in order, a CA wherever client certificates are
// checked, bcrypt hashes for users named without ':' in order, and header values a header can
// carry; a file it refuses gives one error that names the file and a line that exists.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "exporter/web/web_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace curve_probe::exporter;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t lines =
      static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  const auto config = parse_web_config("fuzz.yml", text, "/etc/fuzz");
  if (!config) {
    const WebConfigError& error = config.error();
    if (error.message.empty() || error.line > lines + 1) std::abort();
    if (error.text().rfind("fuzz.yml:", 0) != 0) std::abort();
    return 0;
  }
  const WebConfig& web = config.value();
  if (web.tls) {
    const TlsServerConfig& tls = *web.tls;
    if (!tls.cert_file.is_absolute() || !tls.key_file.is_absolute()) std::abort();
    if (tls.min_version > tls.max_version) std::abort();
    if (verifies_client(tls.client_auth) && !tls.client_ca_file) std::abort();
    if (tls.client_ca_file && !tls.client_ca_file->is_absolute()) std::abort();
  }
  for (std::size_t i = 0; i < web.users.size(); ++i) {
    const BasicAuthUser& user = web.users[i];
    if (user.name.empty() || user.name.find(':') != std::string::npos) std::abort();
    if (!is_bcrypt_hash(user.hash)) std::abort();
    if (i > 0 && !(web.users[i - 1].name < user.name)) std::abort();
  }
  for (const ResponseHeader& header : web.headers) {
    if (header.value.empty()) std::abort();
    for (const char c : header.value) {
      if (c == '\r' || c == '\n' || c == '\0') std::abort();
    }
  }
  return 0;
}
