// A real Prometheus on loopback, started from a configuration of the test's, and the answers of
// its query API.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "child_process.hpp"
#include "scratch_folder.hpp"

namespace curve_probe::testing {

class PrometheusServer {
 public:
  // The instant vector of a query, by instance label: each series's labels and value.
  using Series = std::map<std::string, std::pair<std::map<std::string, std::string>, std::string>>;

  static constexpr const char* PROGRAM = "/usr/bin/prometheus";
  // Generous: with scrapes every second, a few seconds suffice on any machine.
  static constexpr std::chrono::seconds PATIENCE{90};

  // Whether PROGRAM is there to run (Debian package prometheus).
  static bool installed();

  // Starts Prometheus with `config` as its configuration file, its storage and its log in a
  // folder of its own, its web interface on a free port of 127.0.0.1. Throws std::runtime_error
  // when it cannot be started.
  explicit PrometheusServer(const std::string& config);

  std::uint16_t port() const noexcept { return port_; }
  // What it has written to its standard output and error so far.
  std::string log() const;

  // The answer to `promql` now: empty where the query API does not answer or fails.
  Series query(const std::string& promql) const;
  // The answer to `promql`, asked every half second until `done` holds for it or PATIENCE has
  // passed: the last answer either way.
  Series query_until(const std::string& promql,
                     const std::function<bool(const Series&)>& done) const;
  // The answer to `promql` once it holds `count` series, or as it last was.
  Series query_until_count(const std::string& promql, std::size_t count) const;

 private:
  ScratchFolder folder_;
  std::string log_;
  std::uint16_t port_;
  ChildProcess process_;  // after the folder: it ends before its folder goes
};

}  // namespace curve_probe::testing
