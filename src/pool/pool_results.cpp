// Keeping and counting a pool run's outcomes.
#include "pool/pool_results.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "probe/address/endpoint.hpp"

namespace curve_probe {

// Gives every target its slot up front, so outcomes can be recorded by index in whatever order the
// probes end. Until then a slot keeps its default reason, internal_error, and counts as failed.
PoolResults::PoolResults(std::span<const PoolTarget> targets, bool keep_details)
    : keep_details_(keep_details) {
  results_.reserve(targets.size());
  for (const PoolTarget& target : targets) {
    PoolResult& result = results_.emplace_back();
    result.name = texts_.keep(target.name);
    result.endpoint = texts_.keep(make_endpoint(target.zmq_ip, target.zmq_port));
    result.stack = target.stack;
  }
}

// An index outside the targets throws, through at(). Every text is copied into texts_ before its
// view is stored, so the result doesn't depend on how long `outcome` or `json` live.
void PoolResults::record(std::size_t index, const ProbeOutcome& outcome, std::string_view json) {
  PoolResult& result = results_.at(index);
  // The probe builds its endpoint as the target's: kept again only where it is another.
  if (outcome.endpoint && *outcome.endpoint != result.endpoint) {
    result.endpoint = texts_.keep(*outcome.endpoint);
  }
  result.reason = outcome.reason;
  result.timings = outcome.timings;
  if (keep_details_ && !outcome.possible()) {
    result.detail_context = texts_.keep(outcome.detail_context);
    result.empty_input = outcome.empty_input;
    result.facts = outcome.facts;
    if (outcome.fault && outcome.reason == Reason::InternalError) {
      result.failed_step = outcome.fault->step;
      result.failed_option = texts_.keep(outcome.fault->option);
    }
    if (outcome.reason == Reason::HandshakeRejected && outcome.server_key) {
      result.server_key = texts_.keep(*outcome.server_key);
    }
  }
  result.json = texts_.keep(json);
  result.ledger.reset();
  result.admits.reset();
  // A node stack is judged by its reason and timings together and never gets a ledger; a client
  // stack gets one only if it answered.
  if (result.stack == PoolStack::Node) {
    result.admits = node_admission(outcome.reason, outcome.timings);
  } else if (outcome.possible() && outcome.ledger) {
    result.ledger = LedgerMark{outcome.ledger->size, keep_root(outcome.ledger->root)};
  }
  result.path.reset();
  if (outcome.path) {
    PathMark mark;
    mark.reached = outcome.path->reached;
    mark.last_answering_hop = outcome.path->last_answering_hop();
    mark.hop_addresses.reserve(outcome.path->hops.size());
    for (const TraceHop& hop : outcome.path->hops) {
      // A silent hop still takes its place as an empty view: entry k must stay hop k + 1, which
      // rate_limited_hops relies on when it compares paths.
      mark.hop_addresses.push_back(hop.address ? keep_address(*hop.address) : std::string_view{});
    }
    if (const TraceHop* last = outcome.path->last_answer(); last && last->address) {
      mark.last_answering_address = keep_address(*last->address);
    }
    result.path = std::move(mark);
  }
}

// The set must hold the view that texts_.keep returns, not the argument, whose text may be gone
// once the outcome is.
std::string_view PoolResults::keep_address(std::string_view address) {
  const auto known = addresses_.find(address);
  if (known != addresses_.end()) return *known;
  return *addresses_.insert(texts_.keep(address)).first;
}

std::string_view PoolResults::keep_root(std::string_view root) {
  const auto known = roots_.find(root);
  if (known != roots_.end()) return *known;
  return *roots_.insert(texts_.keep(root)).first;
}

// Counts targets and validators separately. Four names probed on both stacks make 8 targets; if
// one name fails on both, ok is 6, but health is 1 failed of 4, as is each stack's.
PoolSummary summarize_pool(std::span<const PoolResult> results, std::int64_t elapsed_us) {
  std::map<Reason, std::size_t> counts;  // ordered as the enumeration, Ok first
  // Each validator's targets share its name; a name is failing when any of its stacks is.
  std::map<std::string_view, bool> failing_by_name;
  // Both arrays are indexed by the numeric value of PoolStack, so another stack needs larger
  // arrays and a place in the closing loop.
  std::array<PoolHealth, 2> by_stack{};
  std::array<bool, 2> probed{};
  PoolSummary summary;
  for (const PoolResult& result : results) {
    ++counts[result.reason];
    const bool failed = !result.healthy();
    if (!failed) ++summary.ok;
    // A healthy target adds its name too, as false, so the map's size is the number of validators;
    // |= keeps an earlier failure when a later stack is healthy.
    failing_by_name[result.name] |= failed;
    const auto stack = static_cast<std::size_t>(result.stack);
    probed[stack] = true;
    ++by_stack[stack].total;
    if (failed) ++by_stack[stack].failed;
    if (result.stack == PoolStack::Node) {
      if (!summary.node_stacks) summary.node_stacks.emplace();
      NodeStacks& node = *summary.node_stacks;
      (!result.admits                                    ? node.failing
       : *result.admits == NodeAdmission::ValidatorsOnly ? node.validators_only
                                                         : node.open_to_any_client)
          .push_back(result.name);
    }
  }
  summary.targets = results.size();
  summary.by_reason.assign(counts.begin(), counts.end());
  const auto failing =
      static_cast<std::size_t>(std::count_if(failing_by_name.begin(), failing_by_name.end(),
                                             [](const auto& name) { return name.second; }));
  summary.health = PoolHealth{failing_by_name.size(), failing};
  for (const PoolStack stack : {PoolStack::Client, PoolStack::Node}) {
    const auto i = static_cast<std::size_t>(stack);
    if (probed[i]) summary.stacks.push_back(StackHealth{stack, by_stack[i]});
  }
  // The interruption, genesis, traced and ledger fields keep their defaults here.
  summary.elapsed_us = elapsed_us;
  return summary;
}

bool PoolSummary::knows_nothing() const noexcept {
  return interrupted_by || std::any_of(by_reason.begin(), by_reason.end(), [](const auto& count) {
           return count.first == Reason::NoWait;
         });
}

// A signal outranks the health: SIGTERM, 15, gives 143. Otherwise one failed validator gives 1,
// even where the pool tolerates it, as with 1 of 4.
int pool_exit_status(const PoolSummary& summary) noexcept {
  if (summary.interrupted_by) return 128 + summary.interrupted_signal;
  return summary.health.failed == 0 ? 0 : 1;
}

}  // namespace curve_probe
