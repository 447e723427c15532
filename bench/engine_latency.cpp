// The in-process probe time that bench/exporter.sh sets the exporter's latency against: the
// probe engine alone, on this thread, one diagnosed probe at a time over the targets of a
// targets file in turn, as the exporter runs them but without HTTP or a thread hand-over.
//   curve-probe-engine-latency TARGETS_FILE PROBES
// Prints "probes=N failed=F p50_us=... p99_us=...".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pool/targets_file.hpp"
#include "probe/engine/probe_engine.hpp"
#include "recording_listener.hpp"

using namespace curve_probe;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: curve-probe-engine-latency TARGETS_FILE PROBES\n");
    return 2;
  }
  std::ifstream file(argv[1]);
  const std::string content(std::istreambuf_iterator<char>(file), {});
  auto targets = read_targets(argv[1], content);
  if (!targets || targets.value().empty()) {
    std::fprintf(stderr, "no targets in %s\n", argv[1]);
    return 2;
  }
  const int probes = std::stoi(argv[2]);
  ProbeEngine engine;
  testing::RecordingListener outcomes;
  std::vector<double> times_us;
  times_us.reserve(static_cast<std::size_t>(probes));
  for (int i = 0; i < probes; ++i) {
    const PoolTarget& target =
        targets.value()[static_cast<std::size_t>(i) % targets.value().size()];
    ProbeRequest request;
    request.target = ProbeTarget{target.dest, target.zmq_ip, target.zmq_port, target.server_key};
    request.settings.timeout = 5;
    request.settings.tries_count = 1;
    request.settings.diagnose = true;
    request.settings.time_limit = std::chrono::seconds(5);
    const auto started = std::chrono::steady_clock::now();
    engine.add(std::move(request), outcomes);
    if (!engine.run()) {
      std::fprintf(stderr, "the engine failed\n");
      return 1;
    }
    times_us.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started)
            .count());
    outcomes.clear_calls();  // outside the time: only the outcomes are kept
  }
  std::sort(times_us.begin(), times_us.end());
  auto at = [&times_us](double share) {
    return times_us[std::min(
        times_us.size() - 1,
        static_cast<std::size_t>(share * static_cast<double>(times_us.size())))];
  };
  std::printf("probes=%d failed=%zu p50_us=%.0f p99_us=%.0f\n", probes, outcomes.failed(), at(0.50),
              at(0.99));
  return outcomes.failed() == 0 ? 0 : 1;
}
