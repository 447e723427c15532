// The pool run: targets to requests, the engine's loop with the progress line, then the report.
#include "main/pool_flow.hpp"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "errors/console.hpp"
#include "errors/fatal_stop.hpp"
#include "main/interruption.hpp"
#include "main/open_files_limit.hpp"
#include "main/pool_progress.hpp"
#include "main/pool_report_json.hpp"
#include "main/pool_report_nagios.hpp"
#include "main/pool_report_text.hpp"
#include "main/pool_results.hpp"
#include "pool/targets_file.hpp"
#include "probe/probe_engine.hpp"

namespace curve_probe {
namespace {

using Clock = std::chrono::steady_clock;

// Descriptors the process holds besides its probes: the standard streams, the context's own
// threads and mailboxes, and the poll.
constexpr std::size_t BASE_FILES = 32;

// How often the progress line is brought up to date while nothing else happens.
constexpr long PROGRESS_WAIT_MS = 100;

// libzmq's I/O threads run the CURVE handshakes, most of a probe's work: one for every
// PROBES_PER_IO_THREAD probes at once, at most MOST_IO_THREADS and at most half the cores.
// Measured with bench/fleet.sh (1,000 targets, 256 at once, 15 cores): 0.71 s with one thread,
// 0.49 s with two, 0.36-0.41 s with three to six; the CPU time stays the same.
constexpr std::size_t PROBES_PER_IO_THREAD = 32;
constexpr std::size_t MOST_IO_THREADS = 4;

// Probes that end leave the heap's free space in pieces, among the outcomes kept for the report;
// handing the free pages back now and then keeps a long run's memory near what it holds.
constexpr std::size_t TRIM_EVERY = 1024;

// Keeps each probe's outcome in its target's place, and counts.
class PoolCollector final : public ProbeListener {
 public:
  PoolCollector(std::vector<PoolResult>& results, std::function<void(const PoolResult&)> ended)
      : results_(results), ended_(std::move(ended)) {}

  void finished(ProbeId id, const ProbeOutcome& outcome) override {
    PoolResult& result = results_.at(id);
    result.outcome = outcome;
    ++done_;
    if (done_ % TRIM_EVERY == 0) (void)malloc_trim(0);
    if (!outcome.possible()) ++failed_;
    if (ended_) ended_(result);
  }

  PoolProgress progress(std::chrono::milliseconds elapsed) const {
    return PoolProgress{done_, results_.size(), done_ - failed_, failed_, elapsed};
  }

 private:
  std::vector<PoolResult>& results_;
  std::function<void(const PoolResult&)> ended_;
  std::size_t done_ = 0;
  std::size_t failed_ = 0;
};

std::vector<PoolResult> load_results(const std::string& path) {
  auto targets = load_targets(path);
  if (!targets) fatal_stop(targets.error().text(), StopKind::InvalidOption);
  std::vector<PoolResult> results;
  results.reserve(targets.value().size());
  for (PoolTarget& target : targets.value()) {
    results.push_back(PoolResult{std::move(target), ProbeOutcome{}});
  }
  return results;
}

ProbeRequest request_for(const PoolTarget& target, const PoolOptions& options) {
  ProbeRequest request;
  request.target = {target.dest, target.zmq_ip, target.zmq_port, target.server_key};
  request.settings.timeout = options.timeout;
  request.settings.tries_count = options.tries_count;
  request.settings.diagnose = true;
  request.settings.fail_fast = options.fail_fast;
  // Every target shares the engine's I/O threads: a name that hangs in resolution must not hold
  // up the targets behind it.
  request.settings.resolve_names = true;
  return request;
}

// As many probes at once as asked, where the open files allow; says so where they do not.
std::size_t parallel_that_fits(const PoolOptions& options, std::size_t targets) {
  const std::size_t asked = std::min(options.parallel.value_or(DEFAULT_PARALLEL), targets);
  const std::size_t wanted = BASE_FILES + asked * FILES_PER_PROBE;
  const OpenFilesLimit limit = raise_open_files_limit(wanted);
  if (limit.soft >= wanted) return asked;
  const std::size_t fits =
      std::max<std::size_t>(1, (std::max(limit.soft, BASE_FILES) - BASE_FILES) / FILES_PER_PROBE);
  ProgressLine::write_standard_error("curve-probe: probing " + std::to_string(asked) +
                                     " nodes at once needs about " + std::to_string(wanted) +
                                     " open files, but the hard limit (ulimit -Hn) allows " +
                                     std::to_string(limit.hard) + "; probing at most " +
                                     std::to_string(fits) + " at once instead\n");
  return fits;
}

int io_threads_for(std::size_t parallel) {
  const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
  const std::size_t most = std::min(MOST_IO_THREADS, std::max<std::size_t>(1, cores / 2));
  return static_cast<int>(std::clamp<std::size_t>(parallel / PROBES_PER_IO_THREAD, 1, most));
}

PoolThresholds thresholds_of(const PoolOptions& options) {
  return PoolThresholds{options.max_failed, options.warning_us, options.critical_us};
}

void print_report(const PoolOptions& options, std::span<const PoolResult> results,
                  const PoolSummary& summary) {
  switch (options.output) {
    case PoolFormat::Text:
      for (const std::string& line : pool_table(results, options.explain)) print_line(line);
      print_line(pool_summary_line(summary));
      break;
    case PoolFormat::Json:
      print_line(pool_json(results, summary));
      break;
    case PoolFormat::Jsonl:
      break;  // each line went out as its target ended
    case PoolFormat::Nagios:
      print_line(pool_nagios_line(results, summary, thresholds_of(options)));
      break;
  }
}

}  // namespace

int run_pool(const PoolOptions& options) {
  std::vector<PoolResult> results = load_results(options.targets);
  const std::size_t parallel = parallel_that_fits(options, results.size());

  const bool show_progress = ProgressLine::standard_error_is_terminal();
  ProgressLine progress;
  std::function<void(const PoolResult&)> ended;
  if (options.output == PoolFormat::Jsonl) {
    ended = [&progress](const PoolResult& result) {
      progress.clear();
      print_line(pool_json_line(result));
    };
  }
  PoolCollector collector(results, std::move(ended));
  // A monitoring system's own time-out stops a run with SIGTERM: the report is still written,
  // with what was found so far.
  const InterruptionWatch watch;
  std::optional<int> signal;

  const Clock::time_point started = Clock::now();
  auto elapsed = [started] {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
  };
  {
    ProbeEngine engine(EngineOptions{parallel, io_threads_for(parallel)});
    if (engine.parallel() < parallel) {
      ProgressLine::write_standard_error(
          "curve-probe: libzmq allows " + std::to_string(engine.parallel()) +
          " probes at once in one context; probing at most that many at once\n");
    }
    // The targets wait in `results` and go to the engine as places come free, so that the
    // engine's queue, like its open probes, follows --parallel and not the size of the pool.
    std::size_t added = 0;
    auto add_while = [&](auto wanted) {
      while (added < results.size() && wanted()) {
        engine.add(request_for(results[added++].target, options));
      }
    };
    const auto room = [&engine] { return engine.unfinished() < 2 * engine.parallel(); };
    add_while(room);
    while (engine.unfinished() > 0) {
      engine.step(collector, watch.fd(), show_progress ? PROGRESS_WAIT_MS : -1);
      signal = watch.received();
      if (signal) {
        add_while([] { return true; });  // reported as interrupted too
        engine.interrupt(collector, signal_name(*signal));
        break;
      }
      add_while(room);
      if (show_progress) {
        progress.update(
            collector.progress(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed())));
      }
    }
  }  // every socket and the context are released before the report
  progress.clear();

  PoolSummary summary = summarize_pool(results, elapsed().count());
  if (signal) {
    summary.interrupted_by = signal_name(*signal);
    summary.interrupted_signal = *signal;
  }
  print_report(options, results, summary);
  if (options.output == PoolFormat::Nagios) {
    return static_cast<int>(pool_nagios_state(results, summary, thresholds_of(options)));
  }
  return pool_exit_status(summary);
}

}  // namespace curve_probe
