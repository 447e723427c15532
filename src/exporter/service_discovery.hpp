// The configured targets as Prometheus's HTTP service discovery reads them, so that one
// http_sd_configs entry keeps a scrape job's targets equal to the exporter's.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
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

// The /sd answer rendered once for each list of targets in force, and handed out shared. Keyed
// within a list, so that variants of the answer each have their copy too.
class ServiceDiscoveryCache {
 public:
  using Render = std::function<std::string(const TargetList&)>;
  // The body for `list` and `key`: `render` of `list` the first time it is asked, the same
  // copy after. A new list forgets the copies of the one before.
  std::shared_ptr<const std::string> body_for(const std::shared_ptr<const TargetList>& list,
                                              std::string_view key, const Render& render) const;

 private:
  mutable std::mutex mutex_;
  mutable std::weak_ptr<const TargetList> list_;
  mutable std::map<std::string, std::shared_ptr<const std::string>, std::less<>> bodies_;
};

}  // namespace curve_probe::exporter
