// The HTML status page at "/": the configured targets, each linked to its probe and its debug
// output, and the recent probes. No scripts; every text from outside escaped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "exporter/probe_history.hpp"
#include "exporter/target_list.hpp"

namespace curve_probe::exporter {

// `text` with & < > " ' as character references.
std::string html_escape(std::string_view text);

// `text` as a query parameter value: everything but letters, digits and -._~ percent-encoded.
std::string query_escape(std::string_view text);

struct StatusPageInfo {
  std::string version_line;
  bool allow_ad_hoc = false;
  std::size_t history = 0;  // how many probes the history keeps
};

std::string render_status_page(const TargetList& targets, const std::vector<ProbeRecord>& recent,
                               const StatusPageInfo& info);

}  // namespace curve_probe::exporter
