// What a pool run keeps of its targets for the report, in file order, and the counts that every
// pool report shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pool/genesis_file.hpp"
#include "pool/pool_agreement.hpp"
#include "pool/pool_health.hpp"
#include "pool/pool_paths.hpp"
#include "pool/targets_file.hpp"
#include "pool/text_store.hpp"
#include "probe/engine/probe_request.hpp"

namespace curve_probe {

// What an answering target's probe said of its pool ledger, as the pool's agreement needs it.
struct LedgerMark {
  std::int64_t size = 0;
  std::string_view root;  // a view into the PoolResults that holds it; one copy for every node
};

// One target as the reports show it: its name and endpoint, and what its probe found (the reason
// internal_error until it has ended). The texts are views into the PoolResults that holds it.
struct PoolResult {
  std::string_view name;
  std::string_view endpoint;  // the probe's, or the one it would have built from the target
  Reason reason = Reason::InternalError;
  StepTimings timings;
  // What the diagnosis sentence quotes, where kept (ProbeOutcome::detail_context, empty_input).
  std::string_view detail_context;
  std::optional<ProbeInput> empty_input;
  ReasonFacts facts;  // ProbeOutcome::facts
  // For internal_error from a fault: the step that failed, and the socket option it set.
  std::optional<ProbeStep> failed_step;
  std::string_view failed_option;
  // The server key derived from the target's DEST (Z85), where kept: for handshake_rejected.
  std::string_view server_key;
  std::string_view json;  // the target's object in the JSON document, where kept
  // The ledger its answer gave; none when the target did not answer or its answer gave none, and
  // for a node stack, whose ledger is no client's.
  std::optional<LedgerMark> ledger;
  PoolStack stack = PoolStack::Client;
  // For a node stack: whom it admits (node_admission); none while it has not ended or it failed.
  std::optional<NodeAdmission> admits;
  // Its traced path, where its probe traced one.
  std::optional<PathMark> path;

  bool possible() const noexcept { return reason == Reason::Ok; }
  // The stack answered as it should: a client stack answered, a node stack was reached and proved
  // its key (admitting only validators, or anyone).
  bool healthy() const noexcept {
    return stack == PoolStack::Client ? possible() : admits.has_value();
  }
};

// The targets of a run in file order, each with only what the run's report needs of its probe's
// outcome: a pool of thousands would otherwise hold every probe's tries, events and texts to the
// end. Move-only (the views point into its own store).
class PoolResults {
 public:
  // None ended yet. `keep_details`: keep what the diagnosis sentence of each failed target quotes
  // (the table with --explain).
  PoolResults(std::span<const PoolTarget> targets, bool keep_details);

  // Target `index` has ended with `outcome`; `json`: its object as the JSON document shows it,
  // where the document is to be written.
  void record(std::size_t index, const ProbeOutcome& outcome, std::string_view json = {});

  std::span<const PoolResult> all() const noexcept { return results_; }
  const PoolResult& operator[](std::size_t index) const { return results_.at(index); }
  std::size_t size() const noexcept { return results_.size(); }

 private:
  // The root of a ledger, kept once however many nodes report it.
  std::string_view keep_root(std::string_view root);
  // A hop's address, kept once however many paths pass it.
  std::string_view keep_address(std::string_view address);

  bool keep_details_;
  TextStore texts_;
  std::vector<PoolResult> results_;
  std::set<std::string_view, std::less<>> roots_;      // views into texts_
  std::set<std::string_view, std::less<>> addresses_;  // views into texts_
};

// What a genesis file said of the pool, for a run that took its targets from one.
struct GenesisCounts {
  std::size_t transactions = 0;         // lines read
  std::size_t validators = 0;           // the targets
  std::vector<std::string> demoted;     // nodes no longer validators, by alias
  std::vector<NotCounted> not_counted;  // every node transaction that is not a validator's
};

// The node stacks of a run that probed them, by name in file order.
struct NodeStacks {
  std::vector<std::string_view> validators_only;
  std::vector<std::string_view> open_to_any_client;
  std::vector<std::string_view> failing;
};

// One stack's health: its validators and those whose stack failed.
struct StackHealth {
  PoolStack stack = PoolStack::Client;
  PoolHealth health;
};

struct PoolSummary {
  std::size_t targets = 0;  // one a validator and stack probed
  std::size_t ok = 0;       // targets that answered as their stack should (PoolResult::healthy)
  // Each reason that came up, with how many targets it ended; Ok first, then in the order of
  // the Reason codes. The counts add up to the targets.
  std::vector<std::pair<Reason, std::size_t>> by_reason;
  // The validators, and as failed every one with a stack that failed: the pool's consensus, as
  // its clients reach it, needs both. With the client stack alone, a target and a validator are
  // one.
  PoolHealth health;
  std::vector<StackHealth> stacks;        // each stack probed, client first
  std::optional<NodeStacks> node_stacks;  // when the node stacks were probed
  std::int64_t elapsed_us = 0;            // the whole run
  // The signal that stopped the run ("SIGTERM"); its unfinished targets ended as interrupted.
  std::optional<std::string> interrupted_by;
  int interrupted_signal = 0;
  std::optional<GenesisCounts> genesis;  // the targets came from a genesis file
  bool traced = false;                   // the run traced the paths of its failing targets
  // The pool's agreement on its ledger, proofs settled; none where no answering target gave a
  // ledger, or the run did not settle it (jsonl, whose lines went out before).
  std::optional<PoolAgreement> ledger;

  // Nothing is known of the pool: the run was stopped, or did not wait (no_wait).
  bool knows_nothing() const noexcept;
};

PoolSummary summarize_pool(std::span<const PoolResult> results, std::int64_t elapsed_us);

// The exit status for bad input (a refused targets file, an unusable command line).
inline constexpr int POOL_BAD_INPUT_STATUS = 101;
// The same for the nagios format: UNKNOWN.
inline constexpr int POOL_NAGIOS_BAD_INPUT_STATUS = 3;

// text, json, jsonl: 0 when every target answered, 1 otherwise; 128 + the signal's number when
// one stopped the run.
int pool_exit_status(const PoolSummary& summary) noexcept;

}  // namespace curve_probe
