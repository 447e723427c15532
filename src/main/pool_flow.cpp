// The pool run: targets to requests, the engine's loop with the progress line, then the report.
#include "main/pool_flow.hpp"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "errors/console.hpp"
#include "errors/fatal_stop.hpp"
#include "errors/quoted.hpp"
#include "main/interruption.hpp"
#include "main/pool_progress.hpp"
#include "main/shared_options.hpp"
#include "pool/genesis_file.hpp"
#include "pool/pool_agreement.hpp"
#include "pool/pool_results.hpp"
#include "pool/targets_file.hpp"
#include "posix/heap_trim.hpp"
#include "posix/open_files_limit.hpp"
#include "probe/engine/path_tracer.hpp"
#include "probe/engine/probe_engine.hpp"
#include "probe/ledger/ledger_status.hpp"
#include "probe/ledger/proof_answer.hpp"
#include "report/engine_error_text.hpp"
#include "report/node_stack_text.hpp"
#include "report/pool_report_json.hpp"
#include "report/pool_report_nagios.hpp"
#include "report/pool_report_text.hpp"

namespace curve_probe {
namespace {

// One round of the engine; its failure stops the run, as a stop met within it would.
void step_or_stop(ProbeEngine& engine, int wake_fd, long max_wait_ms) {
  if (auto stepped = engine.step(wake_fd, max_wait_ms); !stepped) {
    fatal_stop(engine_error_message(stepped.error()), stepped.error().where);
  }
}

using Clock = std::chrono::steady_clock;

// Descriptors the process holds besides its probes: the standard streams, the context's own
// threads and mailboxes, and the poll.
constexpr std::size_t BASE_FILES = 32;

// How often the progress line is brought up to date while nothing else happens.
constexpr long PROGRESS_WAIT_MS = 100;

// Probes that end leave the heap's free space in pieces: it is handed back once a few MiB of it
// are resident (HeapTrim), which keeps a long run's memory near what it holds without a trim's
// madvise calls, TLB shoot-downs and page faults every few hundred probes.

// glibc raises its thresholds for mapping an allocation apart and for handing the heap's top
// back whenever a mapped allocation is freed, as reading the targets file does; the probes' frees
// would then give nothing back between trims (10,000 targets: 33 MiB against 29 MiB). Setting
// the threshold keeps both at glibc's defaults.
constexpr int MMAP_THRESHOLD = 128 * 1024;

// `count` times `unit` milliseconds, at most a year: an "at most" past that says nothing more.
std::chrono::milliseconds saturated_ms(std::int64_t count, std::int64_t unit) noexcept {
  constexpr std::int64_t YEAR_MS = 365LL * 24 * 3600 * 1000;
  std::int64_t product = 0;
  if (__builtin_mul_overflow(count, unit, &product) || product > YEAR_MS) product = YEAR_MS;
  return std::chrono::milliseconds(std::max<std::int64_t>(product, 0));
}

// Keeps what the report needs of each probe's outcome in its target's place, and counts.
class PoolCollector final : public ProbeListener {
 public:
  // `progress`: cleared before a line of jsonl goes out.
  // `fields`: how the targets' sentences name their fields. `timeout`, `tries`: each probe's
  // waits, for the progress line's "at most".
  PoolCollector(PoolResults& results, PoolFormat format, TargetFields fields,
                ProgressLine& progress, std::int64_t timeout, std::int32_t tries)
      : results_(results),
        format_(format),
        fields_(fields),
        progress_(progress),
        full_wait_(saturated_ms(timeout, 1000LL * std::max(tries, 0))),
        full_tries_(tries) {}

  void try_started(ProbeId id, std::int32_t index, std::int64_t timeout) override {
    const std::int64_t tries_left = std::max<std::int64_t>(full_tries_ - index, 1);
    ends_[id] = Clock::now() + saturated_ms(timeout, 1000 * tries_left);
  }

  void finished(ProbeId id, const ProbeOutcome& outcome) override {
    const std::string_view name = results_[id].name;
    const PoolStack stack = results_[id].stack;
    switch (format_) {
      case PoolFormat::Json:
        results_.record(id, outcome, pool_json_line(name, stack, outcome, fields_));
        break;
      case PoolFormat::Jsonl:
        progress_.clear();
        print_line(pool_json_line(name, stack, outcome, fields_));
        results_.record(id, outcome);
        break;
      case PoolFormat::Text:
      case PoolFormat::Nagios:
        results_.record(id, outcome);
        break;
    }
    ends_.erase(id);
    ++done_;
    (void)trim_.work_ended();
    if (!results_[id].healthy()) ++failed_;
  }

  // `open`: the engine's open probes; `parallel`: how many it opens at once.
  PoolProgress progress(std::chrono::milliseconds elapsed, std::size_t open,
                        std::size_t parallel) const {
    PoolProgress progress{done_, results_.size(), done_ - failed_, failed_, elapsed, 0, {}};
    progress.waiting = results_.size() - done_;
    // The open probe that can wait longest (one not yet in its tries waits them all), then the
    // rest a place at a time, each its whole wait.
    const Clock::time_point now = Clock::now();
    std::chrono::milliseconds longest{0};
    if (open > ends_.size()) longest = full_wait_;
    for (const auto& [id, end] : ends_) {
      longest = std::max(longest, std::chrono::ceil<std::chrono::milliseconds>(end - now));
    }
    const std::size_t queued = progress.waiting - std::min(open, progress.waiting);
    const auto rounds =
        static_cast<std::int64_t>((queued + parallel - 1) / std::max<std::size_t>(parallel, 1));
    progress.at_most = longest + saturated_ms(full_wait_.count(), rounds);
    return progress;
  }

 private:
  PoolResults& results_;
  PoolFormat format_;
  TargetFields fields_;
  ProgressLine& progress_;
  std::chrono::milliseconds full_wait_;
  std::int32_t full_tries_;
  std::unordered_map<ProbeId, Clock::time_point> ends_;  // the open probes' last deadlines
  std::size_t done_ = 0;
  std::size_t failed_ = 0;
  HeapTrim trim_{HEAP_TRIM_FREE_BYTES, HEAP_TRIM_LOOK_EVERY};
};

// One target for each validator and stack asked for, a validator's stacks side by side. A
// validator without a node_ip or node_port stops the run when its node stack is asked for.
std::vector<PoolTarget> by_stack(std::vector<PoolTarget> validators, const PoolOptions& options) {
  if (options.stacks == StackChoice::Client) return validators;
  std::vector<PoolTarget> targets;
  targets.reserve(validators.size() * (options.stacks == StackChoice::Both ? 2 : 1));
  for (PoolTarget& validator : validators) {
    if (validator.node_ip.empty() || validator.node_port.empty()) {
      const TargetsError missing{
          options.genesis == "-" ? "standard input" : options.genesis, validator.line,
          "the validator " + quoted(validator.name) + " has no " +
              (validator.node_ip.empty() ? "node_ip" : "node_port") + ", which --stack " +
              (options.stacks == StackChoice::Node ? "node" : "both") + " probes"};
      fatal_stop(missing.text(), StopKind::InvalidOption);
    }
    PoolTarget node = validator;
    node.zmq_ip = node.node_ip;
    node.zmq_port = node.node_port;
    node.stack = PoolStack::Node;
    if (options.stacks == StackChoice::Both) targets.push_back(std::move(validator));
    targets.push_back(std::move(node));
  }
  return targets;
}

// The targets of the file the command line names, and what a genesis file said of the pool.
std::vector<PoolTarget> load(const PoolOptions& options, std::optional<GenesisCounts>& genesis) {
  if (options.genesis.empty()) {
    auto targets = load_targets(options.targets);
    if (!targets) fatal_stop(targets.error().text(), StopKind::InvalidOption);
    return std::move(targets).value();
  }
  auto pool = load_genesis(options.genesis);
  if (!pool) fatal_stop(pool.error().text(), StopKind::InvalidOption);
  genesis = GenesisCounts{pool.value().transactions, pool.value().targets.size(),
                          std::move(pool.value().demoted), std::move(pool.value().not_counted)};
  return by_stack(std::move(pool.value().targets), options);
}

// Each target's request; the targets stay, since the proofs of the ledger agreement ask some of
// them again.
ProbeRequest request_for(const PoolTarget& target, const PoolOptions& options) {
  ProbeRequest request;
  request.target = {target.dest, target.zmq_ip, target.zmq_port, target.server_key};
  request.settings.timeout = options.timeout;
  request.settings.tries_count = options.tries_count;
  request.settings.diagnose = true;
  // A node stack's healthy answer is a refusal: it is settled at once, never waited out.
  request.settings.fail_fast = options.fail_fast || target.stack == PoolStack::Node;
  // Every target shares the engine's I/O threads: a name that hangs in resolution must not hold
  // up the targets behind it.
  request.settings.resolve_names = true;
  // Many probes at once: each takes no more from its node than an answer can need.
  request.settings.max_answer_bytes = SHARED_ANSWER_BYTES;
  request.settings.trace_hops = hops_to_trace(options.trace, options.trace_hops);
  return request;
}

// As many probes at once as asked, where the open files allow; says so where they do not.
std::size_t parallel_that_fits(const PoolOptions& options, std::size_t targets) {
  const std::size_t asked = std::min(options.parallel.value_or(DEFAULT_PARALLEL), targets);
  // The traces' sockets, one a hop, at most TRACES_AT_ONCE traces at once.
  const auto hops = static_cast<std::size_t>(hops_to_trace(options.trace, options.trace_hops));
  const std::size_t wanted = BASE_FILES + asked * FILES_PER_PROBE + TRACES_AT_ONCE * hops;
  const OpenFilesLimit limit = raise_open_files_limit(wanted);
  if (limit.soft >= wanted) return asked;
  const std::size_t base = BASE_FILES + TRACES_AT_ONCE * hops;
  const std::size_t fits =
      std::max<std::size_t>(1, (std::max(limit.soft, base) - base) / FILES_PER_PROBE);
  ProgressLine::write_standard_error("curve-probe: probing " + std::to_string(asked) +
                                     " nodes at once needs about " + std::to_string(wanted) +
                                     " open files, but the hard limit (ulimit -Hn) allows " +
                                     std::to_string(limit.hard) + "; probing at most " +
                                     std::to_string(fits) + " at once instead\n");
  return fits;
}

// Keeps what each question for a consistency proof got back.
class ProofCollector final : public ProbeListener {
 public:
  explicit ProofCollector(std::size_t questions) : answers_(questions) {}

  // The question of `index` went to the engine as probe `id`.
  void asked(ProbeId id, std::size_t index) { index_of_.emplace(id, index); }

  void finished(ProbeId id, const ProbeOutcome& outcome) override {
    ProofAnswer& answer = answers_.at(index_of_.at(id));
    answer.answered = outcome.possible();
    if (outcome.possible() && outcome.answer) answer.proof = read_proof_answer(*outcome.answer);
  }

  std::span<const ProofAnswer> answers() const noexcept { return answers_; }

 private:
  std::vector<ProofAnswer> answers_;
  std::map<ProbeId, std::size_t> index_of_;
};

TargetFields fields_of(const PoolOptions& options) {
  return options.genesis.empty() ? TargetFields::TargetsFile : TargetFields::Genesis;
}

PoolThresholds thresholds_of(const PoolOptions& options) {
  return PoolThresholds{options.max_failed, options.warning_us, options.critical_us};
}

void print_report(const PoolOptions& options, const PoolResults& kept, const PoolSummary& summary) {
  const std::span<const PoolResult> results = kept.all();
  switch (options.output) {
    case PoolFormat::Text:
      for (const std::string& line : pool_table(results, options.explain, fields_of(options)))
        print_line(line);
      print_line(pool_summary_line(summary));
      if (summary.node_stacks) {
        print_line(node_stacks_line(*summary.node_stacks, summary.stacks.back().health));
      }
      if (const auto ledger = pool_ledger_line(results, summary)) print_line(*ledger);
      if (summary.genesis) print_line(pool_genesis_line(*summary.genesis));
      for (const std::string& line : pool_path_lines(results)) print_line(line);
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

int io_threads_for(std::size_t open_at_once) noexcept {
  // Measured with bench/fleet.sh against 8 local nodes (1, 2 and 4 threads; 10 to 10,000
  // targets, 256 at once): 100 targets end in 0.6x the time of one thread with four and 0.8x with
  // two, 10,000 in 0.45x to 0.75x, at the same CPU time; 10 targets gain nothing.
  if (open_at_once < 50) return 1;
  if (open_at_once < 200) return 2;
  return 4;
}

int run_pool(const PoolOptions& options, InterruptionWatch& watch) {
  watch.expect_working();
  (void)mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD);
  std::optional<GenesisCounts> genesis;
  std::vector<PoolTarget> targets = load(options, genesis);
  PoolResults results(targets, options.output == PoolFormat::Text && options.explain);
  const std::size_t parallel = parallel_that_fits(options, targets.size());

  const bool show_progress = ProgressLine::standard_error_is_terminal();
  ProgressLine progress;
  PoolCollector collector(results, options.output, fields_of(options), progress, options.timeout,
                          options.tries_count);
  // A monitoring system's own time-out stops a run with SIGTERM: the report is still written,
  // with what was found so far. One that came while the targets were read stops the run before
  // any probe begins.
  std::optional<int> signal = watch.received();

  std::optional<LedgerTally> tally;
  std::optional<ProofCollector> proofs;

  const Clock::time_point started = Clock::now();
  auto elapsed = [started] {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
  };
  {
    ProbeEngine engine(
        EngineOptions{parallel, options.io_threads.value_or(io_threads_for(parallel))});
    if (engine.parallel() < parallel) {
      ProgressLine::write_standard_error(
          "curve-probe: libzmq allows " + std::to_string(engine.parallel()) +
          " probes at once in one context; probing at most that many at once\n");
    }
    // The targets wait in `targets` and go to the engine as places come free, so that the
    // engine's queue, like its open probes, follows --parallel and not the size of the pool.
    std::size_t added = 0;
    auto add_while = [&](auto wanted) {
      while (added < targets.size() && wanted()) {
        engine.add(request_for(targets[added++], options), collector);
      }
    };
    const auto room = [&engine] { return engine.unfinished() < 2 * engine.parallel(); };
    if (!signal) add_while(room);
    while (!signal && engine.unfinished() > 0) {
      step_or_stop(engine, watch.fd(), show_progress ? PROGRESS_WAIT_MS : -1);
      signal = watch.received();
      if (signal) break;
      add_while(room);
      if (show_progress) {
        progress.update(
            collector.progress(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed()),
                               engine.open(), engine.parallel()));
      }
    }
    // The ledgers settled by the nodes' own proofs, on the same engine and within the run's time;
    // jsonl's lines went out as their targets ended, before the pool's agreement was known.
    // A run stopped before reports its ledgers unproven where a proof was wanted.
    if (options.output != PoolFormat::Jsonl) tally = tally_ledgers(results.all());
    if (!signal && tally && !tally->questions.empty()) {
      proofs.emplace(tally->questions.size());
      for (std::size_t i = 0; i < tally->questions.size(); ++i) {
        const ProofQuestion& question = tally->questions[i];
        ProbeRequest request = request_for(targets[question.asked], options);
        request.settings.request = ledger_status_request(question.from_size);
        request.settings.trace_hops = 0;  // the node answered once: its path is not in question
        proofs->asked(engine.add(std::move(request), *proofs), i);
      }
      while (!signal && engine.unfinished() > 0) {
        step_or_stop(engine, watch.fd(), -1);
        signal = watch.received();
      }
    }
    if (signal) {
      add_while([] { return true; });  // reported as interrupted too
      engine.interrupt(signal_name(*signal));
    }
  }  // every socket and the context are released before the report
  progress.clear();
  // Up to the moment the report is made, a signal still counts: the run ends 128 + the signal.
  if (!signal) signal = watch.received();

  targets = {};
  PoolSummary summary = summarize_pool(results.all(), elapsed().count());
  summary.genesis = std::move(genesis);
  summary.traced = hops_to_trace(options.trace, options.trace_hops) > 0;
  if (tally) {
    summary.ledger = settle_agreement(results.all(), std::move(*tally),
                                      proofs ? proofs->answers() : std::span<const ProofAnswer>());
  }
  if (signal) {
    summary.interrupted_by = signal_name(*signal);
    summary.interrupted_signal = *signal;
  }
  print_report(options, results, summary);
  if (options.output == PoolFormat::Nagios) {
    return static_cast<int>(pool_nagios_state(results.all(), summary, thresholds_of(options)));
  }
  return pool_exit_status(summary);
}

}  // namespace curve_probe
