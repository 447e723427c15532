// What each endpoint answers, apart from HTTP's mechanics: /probe, /metrics, /sd, /-/healthy and
// the status page.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "exporter/exporter_metrics.hpp"
#include "exporter/http_reply.hpp"
#include "exporter/probe_history.hpp"
#include "exporter/probe_query.hpp"
#include "exporter/probe_runner.hpp"
#include "exporter/service_discovery.hpp"
#include "exporter/target_list.hpp"

namespace curve_probe::exporter {

struct ServiceConfig {
  ProbeDefaults defaults;
  std::size_t max_probes = 256;
  std::size_t history = 100;
  // The named targets come from a genesis file: the debug page names their fields as it does.
  bool genesis = false;
};

// Safe from any thread; borrows everything it is given for its lifetime.
class ExporterService {
 public:
  ExporterService(ServiceConfig config, ProbeRunner& runner, const TargetStore& targets,
                  ExporterMetrics& metrics, ProbeHistory& history);

  // Called once with the answer to a probe request, on the caller's thread for a request that
  // is not probed, else on whichever thread the probe ended; nothing when the client went away.
  using ProbeAnswer = std::function<void(std::optional<HttpReply>)>;

  // Runs the probe the request names and answers its metrics (200 whatever the probe found),
  // or its debug text; 400 or 403 for a request that is not probed, 503 when `max_probes`
  // probes are in flight already. With `client_fd` (the asking client's socket, or -1), a client
  // that hangs up while its probe runs cancels it, and gets nothing: the connection is to be
  // closed without an answer. Returns once the probe has started.
  void probe(std::span<const QueryParam> params, std::optional<std::string_view> scrape_timeout,
             int client_fd, ProbeAnswer answer);
  HttpReply metrics() const;
  // The targets in force in Prometheus's HTTP service-discovery format, of the stack that the one
  // parameter `stack` names (client when not given): 200, "[]" with no targets (as that format
  // wants of an endpoint with nothing to give); 400 for any other parameter or stack. Rendered
  // once for each list in force and stack, the body shared after.
  HttpReply service_discovery(std::span<const QueryParam> params = {}) const;
  static HttpReply healthy();
  HttpReply status_page() const;

  // Probes under way now.
  std::size_t in_flight() const noexcept { return in_flight_.load(); }

 private:
  ServiceConfig config_;
  ProbeRunner& runner_;
  const TargetStore& targets_;
  ExporterMetrics& metrics_;
  ProbeHistory& history_;
  std::atomic<std::size_t> in_flight_{0};
  ServiceDiscoveryCache service_discovery_;
};

}  // namespace curve_probe::exporter
