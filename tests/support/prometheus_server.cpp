/*
 * Launches a real Prometheus with its files in one scratch folder and turns the answers of its
 * HTTP query API into maps keyed by instance label. The constructor does not itself check that the
 * web interface answers. An empty map stands for a failed request as well as for no series, so
 * repeating the query until the answer fits also covers the time the server needs to start.
 */
#include "prometheus_server.hpp"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "exporter_process.hpp"
#include "free_port.hpp"
#include "json_document.hpp"
#include "wait_until.hpp"

namespace curve_probe::testing {

bool PrometheusServer::installed() { return ::access(PROGRAM, X_OK) == 0; }

// Members are set in the order the class declares them, so log_ and port_ are ready when the
// command line is put together. exec puts Prometheus in the shell's place, so process_ holds the
// server itself and not a shell waiting for it.
PrometheusServer::PrometheusServer(const std::string& config)
    : log_(folder_.file("prometheus.log", "")),
      port_(free_port()),
      process_("/bin/sh", {"-c", std::string("exec ") + PROGRAM +
                                     " --config.file=" + folder_.file("prometheus.yml", config) +
                                     " --storage.tsdb.path=" + folder_.path() +
                                     "/data --web.listen-address=127.0.0.1:" +
                                     std::to_string(port_) + " >" + log_ + " 2>&1"}) {}

std::string PrometheusServer::log() const {
  std::ifstream file(log_);
  return {std::istreambuf_iterator<char>(file), {}};
}

PrometheusServer::Series PrometheusServer::query(const std::string& promql) const {
  Series series;
  const exporter::HttpAnswer answer = exporter::http_get(
      port_, "/api/v1/query?query=" + httplib::detail::encode_query_param(promql), {},
      std::chrono::seconds(10));
  if (answer.status != 200) return series;
  const auto json = parse_json_document(answer.body);
  if (json.at("status") != "success") return series;
  for (const auto& item : json.at("data").at("result")) {
    std::map<std::string, std::string> labels;
    for (const auto& [name, value] : item.at("metric").items()) {
      labels[name] = value.get<std::string>();
    }
    // The API gives a value as a pair of time and text, so [1700000000, "1"] yields "1". A later
    // series with the same instance label replaces the earlier one.
    series[labels["instance"]] = {labels, item.at("value").at(1).get<std::string>()};
  }
  return series;
}

PrometheusServer::Series PrometheusServer::query_until(
    const std::string& promql, const std::function<bool(const Series&)>& done) const {
  Series found = query(promql);
  // Asked again every half second: Prometheus says nothing when its next scrape or rule
  // evaluation has happened.
  wait_until(
      [&] {
        // Tests the answer already in hand before asking again, so one that satisfies done is kept
        // rather than replaced.
        if (done(found)) return true;
        found = query(promql);
        return done(found);
      },
      PATIENCE, std::chrono::milliseconds(500));
  return found;
}

PrometheusServer::Series PrometheusServer::query_until_count(const std::string& promql,
                                                             std::size_t count) const {
  // Counts distinct instance labels and wants the exact number; a count of 0 is met by an
  // unanswered query too.
  return query_until(promql, [count](const Series& found) { return found.size() == count; });
}

}  // namespace curve_probe::testing
