// The exporter's endpoints on the HTTP server.
#pragma once

#include "exporter/exporter_service.hpp"
#include "exporter/http_server.hpp"

namespace curve_probe::exporter {

// GET /probe, /metrics, /-/healthy and /; `service` must outlive the server's threads.
void install_routes(HttpServer& server, ExporterService& service);

}  // namespace curve_probe::exporter
