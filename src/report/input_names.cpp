// The names of a probe's inputs.
#include "report/input_names.hpp"

namespace curve_probe {

// Fills InputNames for each kind of front end, so that messages can name an input in the
// operator's terms. target_names does the work for targets, choosing the field names by where they
// came from; pool_target_names passes through it, and of_target later joins a field's name to the
// target's text.
std::string InputNames::of_target(std::string_view name) const {
  std::string text(name);
  if (!target.empty()) text += " of " + target;
  return text;
}

InputNames command_line_names() {
  // Values go by position in the struct; the last is the empty target, and port_range keeps its
  // default.
  return {"--dest", "--zmq_ip", "--zmq_port", "--timeout", "--tries-count", "--explain", {}};
}

InputNames target_names(std::string_view name, std::string_view endpoint, std::string_view explain,
                        TargetFields fields) {
  constexpr std::string_view SCHEME = "tcp://";
  std::string_view address_port = endpoint;
  if (address_port.starts_with(SCHEME)) address_port.remove_prefix(SCHEME.size());
  // A line without a name is named by its address and port, which the endpoint says again.
  std::string target = "target ";
  if (name.empty() || name == address_port) {
    target += std::string(endpoint);
  } else {
    target += std::string(name) + " at " + std::string(endpoint);
  }
  if (fields == TargetFields::Genesis) {
    return {"dest",          "client_ip",          "client_port",     "--timeout",
            "--tries-count", std::string(explain), std::move(target), "1 to 65535"};
  }
  if (fields == TargetFields::GenesisNodeStack) {
    return {"dest",
            "node_ip",
            "node_port",
            "--timeout",
            "--tries-count",
            std::string(explain),
            std::move(target),
            "1 to 65535"};
  }
  // Seven values, not eight: port_range keeps its default, "0 to 65535".
  return {"DEST",           "ADDRESS", "PORT", "--timeout", "--tries-count", std::string(explain),
          std::move(target)};
}

TargetFields node_stack_fields(TargetFields fields) noexcept {
  return fields == TargetFields::Genesis ? TargetFields::GenesisNodeStack : fields;
}

InputNames pool_target_names(std::string_view name, std::string_view endpoint,
                             TargetFields fields) {
  return target_names(name, endpoint, {}, fields);
}

}  // namespace curve_probe
