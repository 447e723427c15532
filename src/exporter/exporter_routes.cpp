// From the server's requests to the service and back.
#include "exporter/exporter_routes.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

namespace curve_probe::exporter {
namespace {

// Every answer of ours: never cached, never sniffed, and a page that runs nothing; then the web
// configuration's headers, each in place of ours of the same name.
HttpReply dressed(HttpReply reply, const WebAccess* web) {
  reply.headers.emplace_back("Cache-Control", "no-store");
  reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
  // Chosen by the reply's content type, so only a page gets a policy: it allows inline styles and
  // no script, image or other load.
  if (reply.content_type == HTML_TYPE) {
    reply.headers.emplace_back("Content-Security-Policy",
                               "default-src 'none'; style-src 'unsafe-inline'");
  }
  if (web != nullptr) {
    for (const ResponseHeader& header : web->headers()) {
      // The erase runs over everything gathered so far, so a configured header also displaces one
      // set before dressing, such as Retry-After, and if the configuration names a header twice,
      // the last one stands.
      std::erase_if(reply.headers, [&](const auto& ours) { return ours.first == header.name; });
      reply.headers.emplace_back(header.name, header.value);
    }
  }
  return reply;
}

// A route whose answer is ready at once.
HttpServer::Handler at_once(std::function<HttpReply()> reply, const WebAccess* web) {
  // The function is kept and called anew for each request, so /metrics and the status page show
  // the state at that moment, not at installation. `web` is held as a bare pointer, null when
  // there is no web configuration.
  return [reply = std::move(reply), web](const HttpRequest& /*request*/,
                                         const HttpServer::Answer& answer) {
    answer(dressed(reply(), web));
  };
}

}  // namespace

void install_routes(HttpServer& server, ExporterService& service, const WebAccess* web) {
  if (web != nullptr) {
    // The verdict is copied into the callback, which therefore stays valid after this check has
    // returned. Each case calls it once: with nullopt for a request to go on to its route, or with
    // the reply to send in the route's place.
    server.set_access_check([web](const HttpRequest& request, const HttpServer::Verdict& verdict) {
      web->check(request.path, request.header("Authorization"), request.client_address,
                 [web, verdict](AccessVerdict found) {
                   switch (found) {
                     case AccessVerdict::Admitted:
                       verdict(std::nullopt);
                       return;
                     case AccessVerdict::Refused: {
                       HttpReply refusal{
                           401, std::string(PLAIN_TEXT_TYPE),
                           "401 Unauthorized: this exporter asks for a user name and password\n"};
                       refusal.headers.emplace_back("WWW-Authenticate",
                                                    std::string(BASIC_AUTH_CHALLENGE));
                       // Refusals pass through the same dressing as the routes' answers, so the
                       // configured headers are on a 401 or 503 too.
                       verdict(dressed(std::move(refusal), web));
                       return;
                     }
                     case AccessVerdict::Busy: {
                       HttpReply busy{503, std::string(PLAIN_TEXT_TYPE),
                                      "503 Service Unavailable: too many password checks waiting "
                                      "from this address; try again later\n"};
                       busy.headers.emplace_back("Retry-After", "1");
                       verdict(dressed(std::move(busy), web));
                       return;
                     }
                   }
                 });
    });
  }
  server.get("/probe",
             [&service, web](const HttpRequest& request, const HttpServer::Answer& answer) {
               // A copy that lives until this handler returns. That is long enough, as the service
               // reads the time-out before it starts the probe and keeps no view of it.
               std::optional<std::string> scrape_timeout;
               if (auto header = request.header(std::string(SCRAPE_TIMEOUT_HEADER).c_str())) {
                 scrape_timeout = std::string(*header);
               }
               service.probe(request.params, scrape_timeout, request.client_fd,
                             [answer, web](std::optional<HttpReply> reply) {
                               // An empty reply means the client has gone. It is handed on
                               // undressed and still empty, so the server learns that there is
                               // nothing to send.
                               if (reply) reply = dressed(std::move(*reply), web);
                               answer(std::move(reply));
                             });
             });
  server.get("/metrics", at_once([&service] { return service.metrics(); }, web));
  server.get("/sd", [&service, web](const HttpRequest& request, const HttpServer::Answer& answer) {
    answer(dressed(service.service_discovery(request.params), web));
  });
  server.get("/-/healthy", at_once([] { return ExporterService::healthy(); }, web));
  server.get("/", at_once([&service] { return service.status_page(); }, web));
}

}  // namespace curve_probe::exporter
