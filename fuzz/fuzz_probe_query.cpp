// Fuzzes the reading of /probe requests: a query's parameters as libmicrohttpd hands them over
// (split at '&' and '=', any byte in them), the scrape's time-out header, and the HOST:PORT texts.
// Whatever comes, the answer is a probe that is safe to hand to the engine (a derived server key, a
// time limit, diagnosed) or a 400 or 403 with a reason of one line; a HOST:PORT that splits joins
// back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "exporter/host_port.hpp"
#include "exporter/probe_query.hpp"
#include "keys/server_key.hpp"

namespace {

using curve_probe::exporter::QueryParam;

// A verification key that derives, for the configured target.
constexpr std::string_view DEST = "HkZuVXgEAQvL692uNzyvB7XeQU1ypvHELvByPpStkKCj";

const curve_probe::exporter::TargetList& targets() {
  static const curve_probe::exporter::TargetList list(
      curve_probe::read_targets("pool.txt", std::string(DEST) + " 127.0.0.1 9702 alpha\n" +
                                                std::string(DEST) + " ::1 9703\n")
          .value());
  return list;
}

// Split at '&' and the first '='; libmicrohttpd's decoding is left out: a parameter may hold any
// byte either way.
std::vector<QueryParam> split_query(std::string_view query) {
  std::vector<QueryParam> params;
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view part = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    if (part.empty()) continue;
    const std::size_t equals = part.find('=');
    params.push_back(
        {std::string(part.substr(0, equals)),
         equals == std::string_view::npos ? std::string() : std::string(part.substr(equals + 1))});
  }
  return params;
}

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

// The first byte: bit 0 allows ad-hoc targets, bit 1 sends the header. Then the query string up
// to the first line break, then the header's value.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool allow_ad_hoc = (data[0] & 1U) != 0;
  const bool with_header = (data[0] & 2U) != 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t line_break = rest.find('\n');
  const std::string query(rest.substr(0, line_break));
  const std::string_view header =
      line_break == std::string_view::npos ? std::string_view{} : rest.substr(line_break + 1);

  const std::vector<QueryParam> params = split_query(query);

  const auto read = curve_probe::exporter::read_probe_query(
      params, with_header ? std::optional<std::string_view>(header) : std::nullopt, targets(),
      {5, 2, allow_ad_hoc});
  if (read) {
    const auto& probe = read.value().request;
    check(probe.settings.diagnose);
    check(probe.settings.time_limit && probe.settings.time_limit->count() > 0);
    check(probe.settings.timeout >= 1 && probe.settings.timeout <= 3600);
    check(probe.target.server_key.has_value());
    check(curve_probe::try_derive_curve_server_key(probe.target.dest).has_value());
    check(!read.value().ad_hoc || allow_ad_hoc);
    if (read.value().ad_hoc) {
      const auto split = curve_probe::exporter::split_host_port(read.value().target);
      check(split && split->host == probe.target.zmq_ip && split->port == probe.target.zmq_port);
    }
  } else {
    check(read.error().status == 400 || read.error().status == 403);
    check(!read.error().reason.empty() && read.error().reason.find('\n') == std::string::npos);
  }

  if (const auto split = curve_probe::exporter::split_host_port(query)) {
    check(curve_probe::exporter::join_host_port(split->host, split->port) == query);
  }
  if (const auto seconds = curve_probe::exporter::read_seconds(header)) {
    check(seconds->count() > 0 && seconds->count() <= 86'400'000);
  }
  return 0;
}
