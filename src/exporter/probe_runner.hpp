// What the HTTP side asks of the probing side: run one probe and wait for what it found.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "probe/probe_request.hpp"
#include "report/input_names.hpp"

namespace curve_probe::exporter {

// One probe's result as the HTTP side gets it.
struct ProbeResult {
  ProbeOutcome outcome;
  // With a transcript asked for: the probe's story line by line, as the report's narrator tells
  // it.
  std::vector<std::string> transcript;
};

// Runs probes for the HTTP threads. Implementations are safe to call from many threads at once;
// each call blocks until its probe has ended. With `transcript`, the run's transcript names the
// target's inputs so. With a `client_fd` (the asking client's connected socket, borrowed; -1 for
// none), the client's hang-up is watched for while the probe runs: the probe then ends at once,
// freeing its place, and nothing is returned, since there is no one left to answer.
class ProbeRunner {
 public:
  virtual ~ProbeRunner() = default;
  virtual std::optional<ProbeResult> run(ProbeRequest request, std::optional<InputNames> transcript,
                                         int client_fd) = 0;
};

}  // namespace curve_probe::exporter
