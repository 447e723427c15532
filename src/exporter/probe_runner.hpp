// What the HTTP side asks of the probing side: run one probe and wait for what it found.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "probe/engine/probe_request.hpp"
#include "report/input_names.hpp"

namespace curve_probe::exporter {

// One probe's result as the HTTP side gets it.
struct ProbeResult {
  ProbeOutcome outcome;
  // With a transcript asked for: the probe's story line by line, as the report's narrator tells
  // it.
  std::vector<std::string> transcript;
};

// Runs probes for the HTTP side. Implementations are safe to call from many threads at once.
class ProbeRunner {
 public:
  // Called once with the probe's result, on whichever thread it ended on (the caller's own when
  // it could not start); nothing when the client hung up and the probe was cancelled for it.
  using Done = std::function<void(std::optional<ProbeResult>)>;

  virtual ~ProbeRunner() = default;

  // Starts the probe and returns; `done` gets its result. With `transcript`, the result's
  // transcript names the target's inputs so. With a `client_fd` (the asking client's connected
  // socket, borrowed until `done` is called; -1 for none), the client's hang-up is watched for
  // while the probe runs: the probe then ends at once, freeing its place, and `done` gets
  // nothing, since there is no one left to answer.
  virtual void start(ProbeRequest request, std::optional<InputNames> transcript, int client_fd,
                     Done done) = 0;
};

}  // namespace curve_probe::exporter
