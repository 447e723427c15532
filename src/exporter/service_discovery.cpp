// The /sd answer.
#include "exporter/service_discovery.hpp"

#include <nlohmann/json.hpp>

#include "exporter/host_port.hpp"

namespace curve_probe::exporter {

std::string render_service_discovery(const TargetList& targets) {
  nlohmann::ordered_json groups = nlohmann::ordered_json::array();
  for (const PoolTarget& target : targets.all()) {
    nlohmann::ordered_json labels = nlohmann::ordered_json::object();
    labels["__meta_curve_probe_name"] = target.name;
    labels["__meta_curve_probe_address"] = join_host_port(target.zmq_ip, target.zmq_port);
    labels["__meta_curve_probe_dest"] = target.dest;
    groups.push_back({{"targets", {target.name}}, {"labels", std::move(labels)}});
  }
  // The targets' texts were checked as UTF-8 when read; replacing is only a last guard, since a
  // throw here would answer nothing at all.
  return groups.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace curve_probe::exporter
