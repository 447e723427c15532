// Checking a /probe request.
#include "exporter/probe_query.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "errors/quoted.hpp"
#include "exporter/exporter_options.hpp"
#include "exporter/host_port.hpp"
#include "keys/server_key.hpp"

namespace curve_probe::exporter {
namespace {

constexpr std::array<std::string_view, 6> KNOWN = {"target", "dest",  "timeout",
                                                   "debug",  "stack", "trace"};
constexpr std::int64_t LONGEST_SCRAPE_MS = 24LL * 60 * 60 * 1000;
constexpr std::chrono::milliseconds SCRAPE_MARGIN{500};
// A longer scrape time-out is taken as this: a probe never holds its place longer, whatever a
// client says.
constexpr std::chrono::milliseconds LONGEST_PROBE_SCRAPE{120'000};

// What a scrape's trace tries, and the time it is left of the scrape's time-out: its wait for
// answers after its last SYN, and the sending of them.
constexpr std::int32_t SCRAPE_TRACE_HOPS = 30;
constexpr std::chrono::milliseconds TRACE_TIME{2500};

Err<QueryError> bad(std::string reason) { return Err{QueryError{400, std::move(reason)}}; }

}  // namespace

std::optional<std::chrono::milliseconds> read_seconds(std::string_view text) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  auto digits_only = [](std::string_view digits) {
    return digits.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (whole.empty() || !digits_only(whole) || !digits_only(fraction)) return std::nullopt;
  if (point != std::string_view::npos && fraction.empty()) return std::nullopt;
  // Leading zeros cannot make a long text a small number past this many digits.
  const std::string_view significant =
      whole.substr(std::min(whole.find_first_not_of('0'), whole.size() - 1));
  if (significant.size() > 6) return std::nullopt;
  std::int64_t seconds = 0;
  std::from_chars(significant.data(), significant.data() + significant.size(), seconds);
  std::int64_t ms = seconds * 1000;
  std::int64_t scale = 100;
  for (std::size_t i = 0; i < fraction.size() && scale > 0; ++i, scale /= 10) {
    ms += (fraction[i] - '0') * scale;
  }
  if (ms <= 0 || ms > LONGEST_SCRAPE_MS) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

std::chrono::milliseconds probe_time_limit(std::optional<std::chrono::milliseconds> scrape_timeout,
                                           std::int64_t timeout, std::int32_t tries_count) {
  if (scrape_timeout) {
    scrape_timeout = std::min(*scrape_timeout, LONGEST_PROBE_SCRAPE);
    if (*scrape_timeout > 2 * SCRAPE_MARGIN) return *scrape_timeout - SCRAPE_MARGIN;
    return std::max(*scrape_timeout / 2, std::chrono::milliseconds(1));
  }
  return std::chrono::seconds(timeout) * tries_count;
}

Result<ProbeQuery, QueryError> read_probe_query(std::span<const QueryParam> params,
                                                std::optional<std::string_view> scrape_timeout,
                                                const TargetList& targets,
                                                const ProbeDefaults& defaults) {
  std::array<const std::string*, KNOWN.size()> given{};
  for (const QueryParam& param : params) {
    std::size_t i = 0;
    while (i < KNOWN.size() && KNOWN[i] != param.key) ++i;
    if (i == KNOWN.size()) return bad("unknown parameter " + quoted(param.key));
    if (given[i] != nullptr) return bad("parameter " + param.key + " given more than once");
    given[i] = &param.value;
  }
  const auto [target, dest, timeout, debug, stack, trace] = given;
  if (target == nullptr) return bad("missing parameter target");

  ProbeQuery query;
  query.target = *target;
  if (stack != nullptr) {
    const auto named = stack_named(*stack);
    if (!named) return bad("stack " + quoted(*stack) + " is not client or node");
    query.stack = *named;
  }
  if (debug != nullptr) {
    if (*debug != "true" && *debug != "false") {
      return bad("debug " + quoted(*debug) + " is not true or false");
    }
    query.debug = *debug == "true";
  }
  if (trace != nullptr && *trace != "true" && *trace != "false") {
    return bad("trace " + quoted(*trace) + " is not true or false");
  }

  ProbeSettings& settings = query.request.settings;
  settings.diagnose = true;
  // A scrape wants the answer once it is certain: a closed port or a wrong key need not hold it
  // for its whole time. Silent paths still take the waits.
  settings.fail_fast = true;
  // Probes of concurrent scrapes share the engine: a name that hangs in resolution must not hold
  // up the others.
  settings.resolve_names = true;
  // Concurrent scrapes share the process too: each takes no more from its node than an answer can
  // need.
  settings.max_answer_bytes = SHARED_ANSWER_BYTES;
  settings.timeout = defaults.timeout;
  settings.tries_count = defaults.tries_count;
  if (timeout != nullptr) {
    std::int64_t seconds = 0;
    const char* end = timeout->data() + timeout->size();
    const auto [ptr, ec] = std::from_chars(timeout->data(), end, seconds);
    if (ec != std::errc{} || ptr != end || seconds < 1 || seconds > LONGEST_TIMEOUT) {
      return bad("timeout " + quoted(*timeout) + " is not a whole number of seconds from 1 to " +
                 std::to_string(LONGEST_TIMEOUT));
    }
    settings.timeout = seconds;
  }
  std::optional<std::chrono::milliseconds> scrape;
  if (scrape_timeout) {
    scrape = read_seconds(*scrape_timeout);
    if (!scrape) {
      return bad(std::string(SCRAPE_TIMEOUT_HEADER) + " " + quoted(*scrape_timeout) +
                 " is not a number of seconds");
    }
  }
  settings.time_limit = probe_time_limit(scrape, settings.timeout, settings.tries_count);
  if (trace != nullptr && *trace == "true") {
    settings.trace_hops = SCRAPE_TRACE_HOPS;
    if (scrape) {
      // The scrape's time-out bounds the probe and its trace together: the probe leaves the trace
      // its wait for answers, or half the time where that is less.
      settings.trace_limit = settings.time_limit;
      settings.time_limit = *settings.time_limit - std::min(*settings.time_limit / 2, TRACE_TIME);
    }
  }

  ProbeTarget& probe_target = query.request.target;
  if (dest == nullptr) {
    const PoolTarget* known = targets.find(*target);
    if (known == nullptr) return bad("unknown target " + quoted(*target));
    if (query.stack == PoolStack::Node) {
      if (known->node_ip.empty() || known->node_port.empty()) {
        return bad("target " + quoted(*target) +
                   " has no node port (a targets file holds none; --genesis gives each "
                   "validator's node_ip and node_port)");
      }
      probe_target = ProbeTarget{known->dest, known->node_ip, known->node_port, known->server_key};
      return query;
    }
    probe_target = ProbeTarget{known->dest, known->zmq_ip, known->zmq_port, known->server_key};
    return query;
  }

  query.ad_hoc = true;
  if (!defaults.allow_ad_hoc) {
    return Err{QueryError{403, "ad-hoc targets are not allowed (see --allow-ad-hoc)"}};
  }
  auto address = split_host_port(*target);
  if (!address) return bad("target " + quoted(*target) + " is not HOST:PORT");
  auto key = try_derive_curve_server_key(*dest);
  if (!key) return bad("dest " + quoted(*dest) + " is not a verification key");
  probe_target =
      ProbeTarget{*dest, std::move(address->host), std::move(address->port), key.value()};
  return query;
}

}  // namespace curve_probe::exporter
