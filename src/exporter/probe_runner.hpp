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
// target's inputs so.
class ProbeRunner {
 public:
  virtual ~ProbeRunner() = default;
  virtual ProbeResult run(ProbeRequest request, std::optional<InputNames> transcript) = 0;
};

}  // namespace curve_probe::exporter
