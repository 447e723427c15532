// Running the built curve-probe against a local node, and the lines it is expected to print.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "node/local_node.hpp"
#include "run_process.hpp"

namespace curve_probe::e2e {

// The request as it must appear on the wire and in the sent-message line.
extern const std::string REQUEST;

// Runs curve-probe with `args` (no call-stack settings in its environment).
testing::ProcessResult run_probe(const std::vector<std::string>& args);

// One run of curve-probe: its arguments, and whether it runs cut off from every network, in a
// network namespace of its own (for a name that must not resolve or a network that must not be
// reached; see testing::network_namespace_problem for whether the machine allows it).
struct ProbeCommand {
  std::vector<std::string> args;
  bool own_network = false;
};

// Runs curve-probe with `args` in a network namespace of its own, where nothing can be reached;
// the caller checks testing::network_namespace_problem first.
testing::ProcessResult run_probe_without_network(const std::vector<std::string>& args);

// Runs curve-probe once for each of `runs`, all at the same time, so that runs that wait add up
// to one wait; the results in the same order.
std::vector<testing::ProcessResult> run_probes_together(const std::vector<ProbeCommand>& runs);

// Runs curve-probe's pool run with `args` (no call-stack settings in its environment), reading
// the file `stdin_path` as its standard input where one is given.
testing::ProcessResult run_pool(const std::vector<std::string>& args,
                                const std::optional<std::string>& stdin_path = {});

// Runs curve-probe once for each of `runs` at the same time, as run_probes_together does.
std::vector<testing::ProcessResult> run_pools_together(
    const std::vector<std::vector<std::string>>& runs);

// Runs curve-probe against `node` on 127.0.0.1 with its own dest and port, then `extra`.
testing::ProcessResult run_probe(const node::LocalNode& node,
                                 const std::vector<std::string>& extra = {});

std::string port_of(const node::LocalNode& node);

// "Trying to connect to tcp://127.0.0.1:<port>", "Connection should be created" and the
// sent-message line.
std::vector<std::string> connected_lines(const std::string& port);

// "Waiting for <timeout> seconds for getting reply from server".
std::string waiting_line(const std::string& timeout);

// "Error: Cannot connect to remote server" and the five hints.
std::vector<std::string> negative_verdict(const std::string& dest, const std::string& ip,
                                          const std::string& port);

// `a` followed by `b`.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b);

// The bytes of a standard base64 text with "=" padding; empty when it is not one.
std::string base64_decode(const std::string& text);

}  // namespace curve_probe::e2e
