// The configured targets as Prometheus's HTTP service discovery reads them, so that one
// http_sd_configs entry keeps a scrape job's targets equal to the exporter's.
#pragma once

#include <string>
#include <string_view>

#include "exporter/target_list.hpp"

namespace curve_probe::exporter {

inline constexpr std::string_view JSON_TYPE = "application/json";

// A JSON list of one group a target, in the order of the list:
// {"targets": [NAME], "labels": {"__meta_curve_probe_name": NAME, "__meta_curve_probe_address":
// "ADDRESS:PORT" (an IPv6 literal in brackets), "__meta_curve_probe_dest": DEST,
// "__meta_curve_probe_stack": "client"|"node"}}. Each NAME is what /probe?target= takes for that
// target, with stack= the stack label; an empty list is "[]". Of the node stack: the targets that
// have a node port, at its address.
std::string render_service_discovery(const TargetList& targets,
                                     PoolStack stack = PoolStack::Client);

}  // namespace curve_probe::exporter
