// Helpers of the end-to-end tests.
#include "probe_command.hpp"

#include <sodium.h>

#include <chrono>
#include <future>

#include "network_namespace.hpp"

namespace curve_probe::e2e {

const std::string REQUEST =
    R"({ "op": "LEDGER_STATUS", "txnSeqNo": 0, "merkleRoot": null, "ledgerId": 0, )"
    R"("ppSeqNo": null, "viewNo": null, "protocolVersion": 2})";

namespace {

// Without the call-stack settings of the test's environment, so the output is the same wherever
// it runs.
testing::ProcessOptions quiet_options() {
  testing::ProcessOptions options;
  options.env = {{"CURVE_PROBE_BACKTRACE", std::nullopt},
                 {"CURVE_PROBE_ERROR_BACKTRACE", std::nullopt}};
  options.time_limit = std::chrono::seconds(60);
  return options;
}

// The options are built anew for each call, so runs on several threads share none. In the isolated
// case the same environment and time limit go to the command that wraps the program.
testing::ProcessResult run_one(const ProbeCommand& run) {
  const testing::ProcessOptions options = quiet_options();
  if (!run.own_network) return testing::run_process(CURVE_PROBE_BINARY, run.args, options);
  const auto isolated = testing::in_own_network_namespace(CURVE_PROBE_BINARY, run.args);
  return testing::run_process(isolated.program, isolated.args, options);
}

}  // namespace

testing::ProcessResult run_probe(const std::vector<std::string>& args) {
  return run_one({args, false});
}

testing::ProcessResult run_probe_without_network(const std::vector<std::string>& args) {
  return run_one({args, true});
}

testing::ProcessResult run_pool(const std::vector<std::string>& args,
                                const std::optional<std::string>& stdin_path) {
  // Calls run_process directly rather than run_one, since a ProbeCommand has no place for an input
  // file.
  testing::ProcessOptions options = quiet_options();
  options.stdin_path = stdin_path;
  return testing::run_process(CURVE_PROBE_BINARY, args, options);
}

std::vector<testing::ProcessResult> run_pools_together(
    const std::vector<std::vector<std::string>>& runs) {
  std::vector<ProbeCommand> commands;
  commands.reserve(runs.size());
  for (const std::vector<std::string>& args : runs) commands.push_back(ProbeCommand{args});
  return run_probes_together(commands);
}

std::vector<testing::ProcessResult> run_probes_together(const std::vector<ProbeCommand>& runs) {
  std::vector<std::future<testing::ProcessResult>> running;
  running.reserve(runs.size());
  for (const ProbeCommand& run : runs) {
    // std::launch::async gives each run its own thread; the default policy may put a run off until
    // get(), and the waits would then add up. Capturing run by reference holds because runs
    // outlives the threads: get() waits for each, and if one throws, the destructors of the
    // remaining futures wait for theirs.
    running.push_back(std::async(std::launch::async, [&run] { return run_one(run); }));
  }
  std::vector<testing::ProcessResult> results;
  results.reserve(running.size());
  // Collected by position, not by finishing time, so results[i] belongs to runs[i]; an exception
  // thrown in a run comes out of its get().
  for (auto& run : running) results.push_back(run.get());
  return results;
}

testing::ProcessResult run_probe(const node::LocalNode& node,
                                 const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"--dest",    node.dest(),  "--zmq_ip",
                                   "127.0.0.1", "--zmq_port", port_of(node)};
  args.insert(args.end(), extra.begin(), extra.end());
  return run_probe(args);
}

std::string port_of(const node::LocalNode& node) { return std::to_string(node.port()); }

std::vector<std::string> connected_lines(const std::string& port) {
  return {"Trying to connect to tcp://127.0.0.1:" + port, "Connection should be created",
          "Successfully sent message: " + REQUEST};
}

std::string waiting_line(const std::string& timeout) {
  return "Waiting for " + timeout + " seconds for getting reply from server";
}

namespace {

const std::string FIREWALL_HINT =
    "Then, maybe you should to check firewall rules on validator's node, that can drop/reject "
    "incoming traffic";

}  // namespace

std::vector<std::string> negative_verdict(const std::string& dest, const std::string& ip,
                                          const std::string& port) {
  return {
      "Error: Cannot connect to remote server",
      "Looks like ZMQ connection to " + ip + ":" + port + " IS NOT POSSIBLE!!!",
      "Don't panic.",
      "Please check that address and port you provide are corrected.",
      "Secondly, please check, that validator has exactly given dest: " + dest,
      FIREWALL_HINT,
  };
}

// Taking a by value lets a chain such as x + y + z extend one moved vector. Both operands are std
// types, so argument-dependent lookup does not find this operator: callers outside
// curve_probe::e2e need a using declaration.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string base64_decode(const std::string& text) {
  // Base64 turns 4 characters into at most 3 bytes, so the text's length is room enough: "QUJD"
  // gets 4 bytes, length becomes 3 and the resize cuts off the rest.
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, sodium_base642bin can succeed after stopping at a character outside the
  // alphabet, so end is compared with the end of the text: "QUJD!" stops at "!" and gives an empty
  // string. An empty text gives one as well, so the result does not tell the two apart.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return {};
  }
  bytes.resize(length);
  return bytes;
}

}  // namespace curve_probe::e2e
