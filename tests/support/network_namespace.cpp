// Network namespaces for tests, through util-linux's unshare.
#include "network_namespace.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "run_process.hpp"

namespace curve_probe::testing {

// run_process takes a path, not a name to look up.
std::optional<std::string> program_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  // An unset PATH falls back to two usual folders, while one set to nothing leaves the loop no
  // folder to try.
  std::string_view left = path != nullptr ? path : "/usr/bin:/bin";
  while (!left.empty()) {
    const auto colon = left.find(':');
    const std::string_view folder = left.substr(0, colon);
    // Without a colon this was the last folder, and the empty rest ends the loop.
    left = colon == std::string_view::npos ? std::string_view{} : left.substr(colon + 1);
    if (folder.empty()) continue;
    std::string candidate = std::string(folder) + "/" + std::string(name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

namespace {

// Looked up on the first call and kept, so a later change of PATH has no effect.
const std::optional<std::string>& unshare_path() {
  static const std::optional<std::string> path = program_on_path("unshare");
  return path;
}

}  // namespace

std::optional<std::string> network_namespace_problem() {
  // The trial run happens once; later callers get the stored answer.
  static const std::optional<std::string> problem = []() -> std::optional<std::string> {
    if (!unshare_path()) return "no unshare on PATH (package util-linux)";
    ProcessOptions options;
    options.time_limit = std::chrono::seconds(30);
    const ProcessResult tried = run_process(*unshare_path(), {"-n", "true"}, options);
    if (tried.exit_status == 0) return std::nullopt;
    std::string why = "`unshare -n true` fails (a network namespace needs root)";
    // Only the first line of the error output is added; with no line break, find gives npos and
    // substr takes it all.
    if (!tried.err.empty()) why += ": " + tried.err.substr(0, tried.err.find('\n'));
    return why;
  }();
  return problem;
}

Command in_own_network_namespace(const std::string& program, const std::vector<std::string>& args) {
  // The `--` ends unshare's own options, so the program's arguments are not taken for them. The
  // bare name is a stand-by that keeps this from throwing when the look-up found nothing; callers
  // ask network_namespace_problem first.
  Command command{unshare_path().value_or("unshare"), {"-n", "--", program}};
  command.args.insert(command.args.end(), args.begin(), args.end());
  return command;
}

}  // namespace curve_probe::testing
