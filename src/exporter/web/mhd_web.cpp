// The web configuration on a libmicrohttpd daemon.
#include "exporter/web/mhd_web.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace curve_probe::exporter {

// Asks the same serves_tls() as web_daemon_options, so the flag and the TLS options appear
// together or not at all.
unsigned int web_daemon_flags(const WebAccess& access) {
  return access.serves_tls() ? static_cast<unsigned int>(MHD_USE_TLS) : 0U;
}

std::vector<MHD_OptionItem> web_daemon_options(const WebAccess& access) {
  std::vector<MHD_OptionItem> options;
  if (access.serves_tls()) {
    options.push_back(
        {MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(access.priorities().c_str())});
    // The callback's pointer travels as a data pointer, as MHD_OPTION_ARRAY carries it.
    options.push_back(
        {MHD_OPTION_HTTPS_CERT_CALLBACK, 0, reinterpret_cast<void*>(&retrieve_server_certificate)});
  }
  // The array carries no length, so this end marker is needed even when no TLS option comes before
  // it.
  options.push_back({MHD_OPTION_END, 0, nullptr});
  return options;
}

bool admit_request(const WebAccess& access, MHD_Connection* connection, const char* url,
                   MHD_Result* queued) {
  const char* header =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
  // A missing header stays distinct from an empty one: a string_view must not be built from a null
  // pointer, hence the nullopt.
  const std::optional<std::string_view> authorization =
      header != nullptr ? std::optional<std::string_view>(header) : std::nullopt;
  if (access.admits(url != nullptr ? url : "", authorization)) return true;
  static constexpr std::string_view BODY =
      "401 Unauthorized: this exporter asks for a user name "
      "and password\n";
  // MHD_RESPMEM_PERSISTENT makes libmicrohttpd neither copy nor free the body, which holds because
  // BODY is static and outlives each response.
  MHD_Response* response = MHD_create_response_from_buffer(
      BODY.size(), const_cast<char*>(BODY.data()), MHD_RESPMEM_PERSISTENT);
  if (response == nullptr) {
    *queued = MHD_NO;
    return false;
  }
  // The header call wants a NUL-terminated string, which a string_view does not promise, so the
  // challenge is copied into a string first.
  const std::string challenge(BASIC_AUTH_CHALLENGE);
  MHD_add_response_header(response, MHD_HTTP_HEADER_WWW_AUTHENTICATE, challenge.c_str());
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
  add_web_headers(access, response);
  *queued = MHD_queue_response(connection, MHD_HTTP_UNAUTHORIZED, response);
  // Gives up only this function's reference; a queued response keeps its own until it has been
  // sent.
  MHD_destroy_response(response);
  return false;
}

void add_web_headers(const WebAccess& access, MHD_Response* response) {
  for (const ResponseHeader& header : access.headers()) {
    MHD_add_response_header(response, header.name.c_str(), header.value.c_str());
  }
}

}  // namespace curve_probe::exporter
