// Reading a /probe request: its query parameters and the scrape's time-out header, checked
// before anything is probed, into the probe to run or the HTTP status and reason of a refusal.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "errors/result.hpp"
#include "exporter/target_list.hpp"
#include "pool/pool_stack.hpp"
#include "probe/engine/probe_request.hpp"

namespace curve_probe::exporter {

// One decoded query parameter, in the order of the query.
struct QueryParam {
  std::string key;
  std::string value;
};

// What the exporter was started with.
struct ProbeDefaults {
  std::int64_t timeout = 5;  // seconds per try
  std::int32_t tries_count = 1;
  bool allow_ad_hoc = false;
};

struct ProbeQuery {
  std::string target;  // the target's name, or HOST:PORT of an ad-hoc one
  bool ad_hoc = false;
  bool debug = false;
  PoolStack stack = PoolStack::Client;  // the endpoint probed: the target's client or node port
  ProbeRequest request;                 // diagnosed, its time limit set, the server key derived
};

// A request that is not probed: 400 for bad input, 403 for an ad-hoc target without
// --allow-ad-hoc; `reason` is one line.
struct QueryError {
  int status = 400;
  std::string reason;
};

// The header through which Prometheus tells its scrape's time-out.
inline constexpr std::string_view SCRAPE_TIMEOUT_HEADER = "X-Prometheus-Scrape-Timeout-Seconds";

// The parameters: target (a name of `targets`; with dest, HOST:PORT of an ad-hoc target), dest,
// timeout (whole seconds from 1 to LONGEST_TIMEOUT, per try), debug (true or false), stack
// (client, the default, or node: a named target's node_ip and node_port, which a target from a
// targets file lacks; an ad-hoc target's HOST:PORT read as a node port), trace (true or false:
// trace the path of a probe that makes no TCP connection, 30 hops, within the scrape's time-out
// where one is given); each at most once, no other. `scrape_timeout` is the header's value when
// the request has one. A dest is checked by deriving its server key here, so that the probe never
// meets a malformed one.
Result<ProbeQuery, QueryError> read_probe_query(std::span<const QueryParam> params,
                                                std::optional<std::string_view> scrape_timeout,
                                                const TargetList& targets,
                                                const ProbeDefaults& defaults);

// Seconds as Prometheus writes them ("10", "2.5"): digits, an optional fraction, more than 0
// and at most a day; in milliseconds, rounded down. Nothing for anything else.
std::optional<std::chrono::milliseconds> read_seconds(std::string_view text);

// The cap on a probe's whole time: the scrape's time-out (at most 120 s) less 0.5 s (half of it
// when that is 1 s or less, and at least 1 ms), else `timeout` x `tries_count` seconds.
std::chrono::milliseconds probe_time_limit(std::optional<std::chrono::milliseconds> scrape_timeout,
                                           std::int64_t timeout, std::int32_t tries_count);

}  // namespace curve_probe::exporter
