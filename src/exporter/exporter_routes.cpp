// From cpp-httplib's requests to the service and back.
#include "exporter/exporter_routes.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace curve_probe::exporter {
namespace {

void send(const HttpReply& reply, httplib::Response& response, const WebAccess* web) {
  response.status = reply.status;
  response.set_header("Cache-Control", "no-store");
  response.set_header("X-Content-Type-Options", "nosniff");
  if (reply.content_type == HTML_TYPE) {
    response.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
  }
  if (web != nullptr) {
    for (const ResponseHeader& header : web->headers()) {
      response.headers.erase(header.name);
      response.set_header(header.name, header.value);
    }
  }
  response.set_content(reply.body, reply.content_type.c_str());
}

// `handler` behind the web configuration's check: a request it does not admit is answered 401.
HttpServer::Handler guarded(const WebAccess* web, HttpServer::Handler handler) {
  if (web == nullptr) return handler;
  return [web, handler = std::move(handler)](const httplib::Request& request,
                                             httplib::Response& response) {
    const std::string authorization = request.get_header_value("Authorization");
    if (web->admits(request.path, request.has_header("Authorization")
                                      ? std::optional<std::string_view>(authorization)
                                      : std::nullopt)) {
      handler(request, response);
      return;
    }
    send({401, std::string(PLAIN_TEXT_TYPE),
          "401 Unauthorized: this exporter asks for a user name and password\n"},
         response, web);
    response.set_header("WWW-Authenticate", std::string(BASIC_AUTH_CHALLENGE));
  };
}

}  // namespace

void install_routes(HttpServer& server, ExporterService& service, const WebAccess* web) {
  server.get("/probe", guarded(web, [&service, web](const httplib::Request& request,
                                                    httplib::Response& response) {
               std::vector<QueryParam> params;
               params.reserve(request.params.size());
               for (const auto& [key, value] : request.params) params.push_back({key, value});
               std::optional<std::string> scrape_timeout;
               const std::string header(SCRAPE_TIMEOUT_HEADER);
               if (request.has_header(header)) scrape_timeout = request.get_header_value(header);
               const std::optional<HttpReply> reply =
                   service.probe(params, scrape_timeout, HttpServer::client_fd());
               if (!reply) {
                 // The client went away: its connection closes without an answer.
                 HttpServer::drop_connection();
                 return;
               }
               send(*reply, response, web);
             }));
  server.get("/metrics", guarded(web, [&service, web](const httplib::Request& /*request*/,
                                                      httplib::Response& response) {
               send(service.metrics(), response, web);
             }));
  server.get("/sd", guarded(web, [&service, web](const httplib::Request& /*request*/,
                                                 httplib::Response& response) {
               send(service.service_discovery(), response, web);
             }));
  server.get("/-/healthy",
             guarded(web, [web](const httplib::Request& /*request*/, httplib::Response& response) {
               send(ExporterService::healthy(), response, web);
             }));
  server.get("/", guarded(web, [&service, web](const httplib::Request& /*request*/,
                                               httplib::Response& response) {
               send(service.status_page(), response, web);
             }));
}

}  // namespace curve_probe::exporter
