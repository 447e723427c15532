// Running a program cut off from every network, for tests that need a name that does not resolve
// or a network that cannot be reached: in a network namespace of its own (`unshare -n`), where
// only a loopback that is down exists, so that neither a packet nor a name look-up leaves.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace curve_probe::testing {

// A program and its arguments, as run_process and ChildProcess take them.
struct Command {
  std::string program;
  std::vector<std::string> args;
};

// The path of the program `name` on PATH ("/usr/sbin/nft"), or nothing where PATH has none.
std::optional<std::string> program_on_path(std::string_view name);

// Nothing when this machine can run a program in a network namespace of its own; otherwise why
// not (no unshare on PATH, or `unshare -n true` fails, as it does without root), for the skip
// message of a test that needs one. Found out once per process.
std::optional<std::string> network_namespace_problem();

// `program` with `args`, run through `unshare -n` (found on PATH) so that it starts in a network
// namespace of its own. The exit status and outputs are the program's own, since unshare becomes
// the program.
Command in_own_network_namespace(const std::string& program, const std::vector<std::string>& args);

}  // namespace curve_probe::testing
