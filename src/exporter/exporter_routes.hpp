// The exporter's endpoints on the HTTP server.
#pragma once

#include "exporter/exporter_service.hpp"
#include "exporter/http_server.hpp"
#include "exporter/web/web_access.hpp"

namespace curve_probe::exporter {

// GET /probe, /metrics, /sd, /-/healthy and /; `service` must outlive the server's threads. With
// `web`, a request it does not admit gets 401 with the basic-authentication challenge, and every
// answer carries its headers (in place of the exporter's own of the same names); `web` too must
// outlive the server's threads.
void install_routes(HttpServer& server, ExporterService& service, const WebAccess* web = nullptr);

}  // namespace curve_probe::exporter
