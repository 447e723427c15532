// The /sd answer.
#include "exporter/service_discovery.hpp"

#include <nlohmann/json.hpp>

#include "exporter/host_port.hpp"

namespace curve_probe::exporter {

std::string render_service_discovery(const TargetList& targets, PoolStack stack) {
  nlohmann::ordered_json groups = nlohmann::ordered_json::array();
  const bool node = stack == PoolStack::Node;
  for (const PoolTarget& target : targets.all()) {
    if (node && (target.node_ip.empty() || target.node_port.empty())) continue;
    nlohmann::ordered_json labels = nlohmann::ordered_json::object();
    labels["__meta_curve_probe_name"] = target.name;
    labels["__meta_curve_probe_address"] = node ? join_host_port(target.node_ip, target.node_port)
                                                : join_host_port(target.zmq_ip, target.zmq_port);
    labels["__meta_curve_probe_dest"] = target.dest;
    labels["__meta_curve_probe_stack"] = stack_name(stack);
    groups.push_back({{"targets", {target.name}}, {"labels", std::move(labels)}});
  }
  // The targets' texts were checked as UTF-8 when read; replacing is only a last guard, since a
  // throw here would answer nothing at all.
  return groups.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::shared_ptr<const std::string> ServiceDiscoveryCache::body_for(
    const std::shared_ptr<const TargetList>& list, std::string_view key,
    const Render& render) const {
  const std::lock_guard lock(mutex_);
  // Compared by ownership: the weak pointer keeps the old list's place from being taken by a
  // new one at the same address.
  if (list_.owner_before(list) || list.owner_before(list_) || list_.expired()) {
    list_ = list;
    bodies_.clear();
  }
  auto found = bodies_.find(key);
  if (found == bodies_.end()) {
    found =
        bodies_.emplace(std::string(key), std::make_shared<const std::string>(render(*list))).first;
  }
  return found->second;
}

}  // namespace curve_probe::exporter
