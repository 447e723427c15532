// From cpp-httplib's requests to the service and back.
#include "exporter/exporter_routes.hpp"

#include <string>
#include <vector>

namespace curve_probe::exporter {
namespace {

void send(const HttpReply& reply, httplib::Response& response) {
  response.status = reply.status;
  response.set_header("Cache-Control", "no-store");
  response.set_header("X-Content-Type-Options", "nosniff");
  if (reply.content_type == HTML_TYPE) {
    response.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
  }
  response.set_content(reply.body, reply.content_type.c_str());
}

}  // namespace

void install_routes(HttpServer& server, ExporterService& service) {
  server.get("/probe", [&service](const httplib::Request& request, httplib::Response& response) {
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
    send(*reply, response);
  });
  server.get("/metrics",
             [&service](const httplib::Request& /*request*/, httplib::Response& response) {
               send(service.metrics(), response);
             });
  server.get("/sd", [&service](const httplib::Request& /*request*/, httplib::Response& response) {
    send(service.service_discovery(), response);
  });
  server.get("/-/healthy", [](const httplib::Request& /*request*/, httplib::Response& response) {
    send(ExporterService::healthy(), response);
  });
  server.get("/", [&service](const httplib::Request& /*request*/, httplib::Response& response) {
    send(service.status_page(), response);
  });
}

}  // namespace curve_probe::exporter
