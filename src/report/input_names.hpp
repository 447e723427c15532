// How a front end names the inputs of a probe, so that a sentence tells the operator what to
// check in the terms that front end has: the single run's options, or a target's fields.
#pragma once

#include <string>
#include <string_view>

namespace curve_probe {

struct InputNames {
  std::string key;      // the node's verification key: "--dest", "DEST"
  std::string address;  // the node's address: "--zmq_ip", "ADDRESS"
  std::string port;     // the node's port: "--zmq_port", "PORT"
  std::string timeout;  // the wait of one try: "--timeout"
  std::string tries;    // the number of tries: "--tries-count"
  // What shows the derived server key ("--explain", "debug=true"); empty where nothing does.
  std::string explain;
  // The target whose inputs these are ("target beta at tcp://127.0.0.1:9703"); empty for the
  // single run, whose options name one node only.
  std::string target;
  // The ports `port` may hold: "0 to 65535", or "1 to 65535" in a genesis file.
  std::string port_range = "0 to 65535";

  // `name` (one of the fields above), then " of " + target where there is a target.
  std::string of_target(std::string_view name) const;
};

// The single run's options: "--dest", "--zmq_ip", "--zmq_port", "--timeout", "--tries-count",
// "--explain".
InputNames command_line_names();

// Where a front end's targets came from, which decides the names of their fields.
enum class TargetFields {
  TargetsFile,       // DEST, ADDRESS, PORT (0 to 65535)
  Genesis,           // dest, client_ip, client_port (1 to 65535), as the genesis file names them
  GenesisNodeStack,  // dest, node_ip, node_port (1 to 65535): a validator's node stack
};

// The fields of a node stack's target where its targets' are `fields`: a genesis file's node_ip
// and node_port (a targets file holds no node stack).
TargetFields node_stack_fields(TargetFields fields) noexcept;

// One target of a targets file (a pool run's or the exporter's): its fields DEST, ADDRESS and
// PORT (or a genesis file's, by `fields`), the front end's own `--timeout` and `--tries-count`,
// what shows the derived server key there (`explain`), and the target by its name and endpoint
// ("target beta at tcp://127.0.0.1:9703"; the endpoint alone where the name is the address and
// port).
InputNames target_names(std::string_view name, std::string_view endpoint, std::string_view explain,
                        TargetFields fields = TargetFields::TargetsFile);

// A target of a pool run: target_names with nothing that shows the derived server key (the
// pool's --explain shows the diagnosis, its JSON the key itself).
InputNames pool_target_names(std::string_view name, std::string_view endpoint,
                             TargetFields fields = TargetFields::TargetsFile);

}  // namespace curve_probe
