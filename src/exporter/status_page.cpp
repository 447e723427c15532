// Writing the status page.
#include "exporter/status_page.hpp"

#include <ctime>

#include "report/milliseconds.hpp"

namespace curve_probe::exporter {
namespace {

// "2024-05-01 12:34:56 UTC".
std::string utc_text(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  // gmtime_r fills the caller's own tm, where gmtime would share one buffer between threads
  // rendering pages at once.
  gmtime_r(&seconds, &parts);
  char text[32];
  // The text takes 23 characters for a four-digit year, well within the 32 with its terminator.
  // The returned length spares a second count.
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return {text, length};
}

// The name is escaped for the query only. The caller must still pass the link through html_escape,
// which turns the "&" before debug into "&amp;" for the href.
std::string probe_link(std::string_view name, bool debug) {
  return "/probe?target=" + query_escape(name) + (debug ? "&debug=true" : "");
}

}  // namespace

// One pass over the input, so the "&" of a reference just written is not escaped again. Both quote
// characters are covered, which lets the result stand inside a quoted attribute as well as between
// tags.
std::string html_escape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped.push_back(c);
    }
  }
  return escaped;
}

std::string query_escape(std::string_view text) {
  constexpr const char* HEX = "0123456789ABCDEF";
  std::string escaped;
  for (const char c : text) {
    // Unsigned, so that a byte above 127 gives a HEX index from 0 to 15. The byte 0xC3 has the
    // halves 12 and 3 and becomes "%C3"; with a negative char the shift would index outside HEX.
    const auto byte = static_cast<unsigned char>(c);
    // The ranges are spelled out because isalnum depends on the locale. A space becomes "%20" and
    // "+" becomes "%2B", which decode_query would otherwise read as a space.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      escaped.push_back(c);
    } else {
      escaped.push_back('%');
      escaped.push_back(HEX[byte >> 4U]);
      escaped.push_back(HEX[byte & 0xFU]);
    }
  }
  return escaped;
}

std::string render_status_page(const TargetList& targets, const std::vector<ProbeRecord>& recent,
                               const StatusPageInfo& info) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>curve-probe-exporter</title>\n"
      "<style>body{font-family:sans-serif}td,th{padding:2px 8px;text-align:left}</style>\n"
      "</head>\n<body>\n<h1>curve-probe-exporter</h1>\n<p>" +
      html_escape(info.version_line) +
      "</p>\n<p><a href=\"/metrics\">Exporter metrics</a> &middot; <a href=\"/sd\">Targets for "
      "service discovery</a></p>\n<h2>Targets</h2>\n";
  if (targets.all().empty()) {
    page += "<p>No targets configured.</p>\n";
  } else {
    page += "<table>\n<tr><th>Name</th><th>Address</th><th>Port</th><th></th><th></th></tr>\n";
    for (const PoolTarget& target : targets.all()) {
      // The names and addresses come from the targets file and may hold markup characters, so each
      // is escaped where it is put in.
      page += "<tr><td>" + html_escape(target.name) + "</td><td>" + html_escape(target.zmq_ip) +
              "</td><td>" + html_escape(target.zmq_port) + "</td><td><a href=\"" +
              html_escape(probe_link(target.name, false)) + "\">probe</a></td><td><a href=\"" +
              html_escape(probe_link(target.name, true)) + "\">debug</a></td></tr>\n";
    }
    page += "</table>\n";
  }
  if (info.allow_ad_hoc) {
    page += "<p>Ad-hoc targets are allowed: /probe?target=HOST:PORT&amp;dest=KEY</p>\n";
  }
  page += "<h2>Recent probes</h2>\n";
  if (recent.empty()) {
    page += "<p>None yet";
    // With a history of 0 an empty list says nothing about whether probes ran, so the page tells
    // why it is empty.
    if (info.history == 0) page += " (the history is off: --history 0)";
    page += ".</p>\n";
  } else {
    page +=
        "<table>\n<tr><th>Ended</th><th>Target</th><th>Reason</th><th>Duration (ms)</th>"
        "</tr>\n";
    // Rows keep the order of `recent`; nothing is sorted here. The time needs no escaping, being
    // made of digits, fixed punctuation and "UTC".
    for (const ProbeRecord& record : recent) {
      page += "<tr><td>" + utc_text(record.ended) + "</td><td>" + html_escape(record.target) +
              (record.ad_hoc ? " (ad hoc)" : "") + "</td><td>" +
              html_escape(reason_code(record.reason)) + "</td><td>" +
              milliseconds_text(record.elapsed_us) + "</td></tr>\n";
    }
    page += "</table>\n";
  }
  page += "</body>\n</html>\n";
  return page;
}

}  // namespace curve_probe::exporter
