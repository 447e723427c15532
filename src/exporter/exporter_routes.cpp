// From the server's requests to the service and back.
#include "exporter/exporter_routes.hpp"

#include <optional>
#include <string>
#include <utility>

namespace curve_probe::exporter {
namespace {

// Every answer of ours: never cached, never sniffed, and a page that runs nothing.
HttpReply dressed(HttpReply reply) {
  reply.headers.emplace_back("Cache-Control", "no-store");
  reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
  if (reply.content_type == HTML_TYPE) {
    reply.headers.emplace_back("Content-Security-Policy",
                               "default-src 'none'; style-src 'unsafe-inline'");
  }
  return reply;
}

// A route whose answer is ready at once.
HttpServer::Handler at_once(std::function<HttpReply()> reply) {
  return [reply = std::move(reply)](const HttpRequest& /*request*/,
                                    const HttpServer::Answer& answer) { answer(dressed(reply())); };
}

}  // namespace

void install_routes(HttpServer& server, ExporterService& service) {
  server.get("/probe", [&service](const HttpRequest& request, const HttpServer::Answer& answer) {
    std::optional<std::string> scrape_timeout;
    if (auto header = request.header(std::string(SCRAPE_TIMEOUT_HEADER).c_str())) {
      scrape_timeout = std::string(*header);
    }
    service.probe(request.params, scrape_timeout, request.client_fd,
                  [answer](std::optional<HttpReply> reply) {
                    if (reply) reply = dressed(std::move(*reply));
                    answer(std::move(reply));
                  });
  });
  server.get("/metrics", at_once([&service] { return service.metrics(); }));
  server.get("/sd", at_once([&service] { return service.service_discovery(); }));
  server.get("/-/healthy", at_once([] { return ExporterService::healthy(); }));
  server.get("/", at_once([&service] { return service.status_page(); }));
}

}  // namespace curve_probe::exporter
